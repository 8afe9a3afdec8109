/*
 * Turns a list of `-name` items into a set of switched-off workarounds and answers, for the whole
 * process, whether one is on. Parsing only returns a value: workaround_on() does not see it until
 * set_workaround_switches() has copied it into the one variable kept here.
 */
#include "core/workarounds.h"

namespace appshell {
namespace {

WorkaroundSwitches switches;

constexpr bool table_in_order() {
  for (std::size_t i = 0; i < kWorkarounds.size(); ++i)
    if (kWorkarounds[i].id != Workaround(i)) return false;
  return true;
}
// workaround_name() indexes the table by the enum's value, so a row out of place would give
// another workaround's name; this stops the build instead.
static_assert(table_in_order(), "kWorkarounds lists the workarounds in the order of their enum");

}  // namespace

WorkaroundSwitches parse_workaround_switches(std::string_view text) {
  WorkaroundSwitches result;
  constexpr std::string_view kSeparators = ", \t\n";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(kSeparators, at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    at = end;
    if (item == "-all") {
      result.off.set();
      continue;
    }
    // With `-cpu-painting, foo` the first item sets bit 0 and `foo` goes to unknown. A lone `-` or
    // a name without its dash ends there too.
    bool known = false;
    if (item.size() > 1 && item.front() == '-') {
      for (const WorkaroundInfo& info : kWorkarounds) {
        if (item.substr(1) == info.name) {
          result.off.set(std::size_t(info.id));
          known = true;
        }
      }
    }
    if (!known) result.unknown.emplace_back(item);
  }
  return result;
}

void set_workaround_switches(const WorkaroundSwitches& value) { switches = value; }

bool workaround_on(Workaround which) { return !switches.off.test(std::size_t(which)); }

std::string_view workaround_name(Workaround which) { return kWorkarounds[std::size_t(which)].name; }

}  // namespace appshell
