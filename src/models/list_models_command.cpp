/*
 * Answers the model-list command with a JSON array holding one object per catalogue model, in
 * catalogue order; a failed manifest fetch is passed on as the reply's error.
 */
#include "core/json_text.h"
#include "models/catalogue.h"
#include "models/commands.h"
#include "models/store.h"

namespace quillow {

Reply cmd_list_models(const AppHandle& app) {
  auto models = fetch_manifest(app);
  if (!models) return fail(models.error());

  // A free-form reply: each entry's keys come out in sorted order.
  std::string reply = "[";
  for (const ModelInfo& m : *models) {
    // The reply is longer than "[" only once an entry is written, so every entry but the first
    // gets a comma before it.
    if (reply.size() > 1) reply += ',';
    JsonObjectWriter entry(reply);
    // The cached flag runs is_cached, which may hash each file of the model.
    entry.flag("cached", is_cached(app, m.files))
        .text("name", m.name)
        .unsigned_number("scale", m.scale)
        .text("title", m.title)
        .unsigned_number("total_size", m.total_size)
        .finish();
  }
  reply += ']';
  return reply;
}

}  // namespace quillow
