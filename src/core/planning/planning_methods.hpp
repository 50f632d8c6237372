#pragma once
// The planning subsystem's core methods, answered with no model call so the
// composer can show intent and count as the user types:
//   planning.intentModes   {}                          -> {modes [{id, color, hud}], defaultColor}
//   planning.detectIntent  {text}                      -> {mode, confidence}
//   planning.parseCount    {text}                      -> {count}
//   planning.analyzePrompt {prompt}                    -> {intent, count, needsTool, medium, formats}
//   planning.attachmentBlock {attachments [{name, type, size, text}]} -> {block}
//   planning.queryPlan     {prompt, currentYear?}      -> QueryPlan
//   planning.previewPlan   {prompt, mode?, count?, compareBaseline?, currentYear?}
//                          -> the deterministic plan a send would start from (see plan_preview.hpp)
//   mentions.pool          {pending? [{name, size}]}   -> {skills, artifacts?, memories?, formats}
//                          (items without content; a list that could not be read is absent)
//   artifacts.list         {}                          -> every stored artifact without its content
//                          (the context dialog's list; it fetches the one it opens)
// Install on the starting thread; the methods run on the core thread, and
// the two that read whole stores read and parse them on `reader`.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/planning/mention_pool_source.hpp"

namespace zornes::planning {

/// Registers the planning methods; `sources` gives the current year when a call names none, `settings`
/// holds the run settings and `storage` the mentionable records, `skills` gives the skill catalogue (none:
/// no skills), `reader` reads the stores for the popup and the context dialog. All must outlive the registry.
void installPlanningMethods(core::MethodRegistry& methods, const Sources& sources, storage::StorageService& storage,
                            KeyValueStore& settings, core::WorkerPool& reader, SkillsSource skills = {});

} // namespace zornes::planning
