/*
 * Keeps a single record of the latest failure: note_failure starts it afresh, the other notes add
 * to it, and the take functions empty one field each.
 */
#include "failure_facts.h"

#include <utility>

namespace textio {
namespace {

failure_facts facts;

}  // namespace

void note_failure(channel unit, std::string_view file, platform::failure system) {
  facts.unit = unit;
  facts.file.assign(file);
  facts.system = system;
  facts.cause = system;
  facts.cut_back = {};
  // A caller noting the same failure again must copy the excerpt first, as format_failure_on does.
  facts.excerpt.clear();
  facts.has_excerpt = false;
}

void note_cause(platform::failure cause) { facts.cause = cause; }

void note_cut_back_failure(platform::failure f) { facts.cut_back = f; }

void note_excerpt(std::string_view excerpt) {
  facts.excerpt.assign(excerpt);
  facts.has_excerpt = true;
}

const failure_facts& last_failure() { return facts; }

// `cause` keeps its own copy and survives this.
platform::failure take_system_reason() { return std::exchange(facts.system, {}); }

platform::failure take_cut_back_failure() { return std::exchange(facts.cut_back, {}); }

// Lowers the flag only; the text stays in `excerpt`.
void drop_excerpt() { facts.has_excerpt = false; }

void forget_failure() { facts = {}; }

}  // namespace textio
