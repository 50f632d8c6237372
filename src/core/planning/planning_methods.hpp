#pragma once
// The planning subsystem's core methods, answered with no model call so the
// composer can show intent and count as the user types:
//   planning.intentModes   {}                          -> {modes [{id, color, hud}], defaultColor}
//   planning.detectIntent  {text}                      -> {mode, confidence}
//   planning.parseCount    {text}                      -> {count}
//   planning.analyzePrompt {prompt}                    -> {intent, count, needsTool, medium, formats}
//   planning.attachmentBlock {attachments [{name, type, size, text}]} -> {block}
//   planning.queryPlan     {prompt, currentYear?}      -> QueryPlan
// Install on the starting thread; the methods run on the core thread.

#include "core/foundation/method_registry.hpp"
#include "core/foundation/sources.hpp"

namespace zornes::planning {

/// Registers the planning methods; `sources` gives the current year when a call names none.
void installPlanningMethods(core::MethodRegistry& methods, const Sources& sources);

} // namespace zornes::planning
