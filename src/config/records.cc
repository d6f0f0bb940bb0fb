#include "config/records.h"

namespace vesk {

Result<Config> read_config_yaml(std::string_view) {
  return fail("configuration reader not built yet");
}

Result<HandlersConfig> read_handlers_yaml(std::string_view) {
  return fail("configuration reader not built yet");
}

}  // namespace vesk
