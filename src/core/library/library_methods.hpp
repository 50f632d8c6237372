#pragma once
// The library's core methods for the page (and the agent bridge):
//   skills.list    {}                         -> {skills}
//   skills.toggle  {id}                       -> {found, skills}
//   skills.add     {id, name, intent, content, enabled?} -> {skills}
//   skills.reset   {}                         -> {skills}
//   skills.export  {}                         -> {text}
//   skills.import  {text}                     -> {skills}  (not an array: "bad_request", nothing changed)
//   prompts.list   {}                         -> {templates}
//   prompts.search {query}                    -> {templates}
//   prompts.save   {name?, prompt, workflowMode?} -> PromptTemplate (a blank prompt is refused)
//   prompts.markUsed {id}                     -> PromptTemplate or null
//   prompts.remove {id}                       -> {removed}
//   insights.snapshot {}                      -> {records}
//   insights.bias  {prompt, mode?}            -> InsightBias or null
//   insights.clear {}                         -> {}
// Install on the starting thread; the methods run on the core thread.

#include "core/foundation/method_registry.hpp"
#include "core/library/library.hpp"

namespace zornes::library {

inline constexpr const char* BLANK_TEMPLATE_TEXT = "Type a prompt first, then save it to the library.";

/// Registers the methods over the library, which must outlive the registry.
void installLibraryMethods(core::MethodRegistry& methods, Library& library);

} // namespace zornes::library
