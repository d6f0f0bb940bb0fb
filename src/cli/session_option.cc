#include "cli/session_option.h"

#include "cli/args.h"
#include "host/adapter.h"
#include "platform/env.h"
#include "platform/text.h"

namespace vesk {

Result<std::optional<std::string>> read_session_option(const Args& args,
                                                       std::string (*name_other)(std::string_view word)) {
  std::optional<std::string> session;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& word = reader.take();
    if (word != "--session") return fail(name_other(word));
    if (auto read = reader.value_into(word, session); !read) return fail(read.error());
  }
  return session;
}

std::optional<std::string> resolve_cli_session(const std::optional<std::string>& session_option) {
  if (session_option) return session_option;
  auto usable = [](const char* name) -> std::optional<std::string> {
    auto value = env_text(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
  };
  if (auto id = usable("VESK_SESSION_ID")) return id;
  for (const auto& adapter : all_adapters()) {
    if (auto id = usable(std::string(adapter.session_var).c_str())) return id;
  }
  return std::nullopt;
}

std::string no_session_error() {
  std::vector<std::string> items;
  for (const auto& adapter : all_adapters()) {
    if (adapter.registers_hooks) {
      items.push_back(format_text("{} for {}", {adapter.session_var, adapter.name}));
    }
  }
  return format_text("no session. Pass --session, or set VESK_SESSION_ID or the host's variable ({}).",
                     {join_text(items, ", ")});
}

}  // namespace vesk
