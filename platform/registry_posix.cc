#include "platform/registry.h"

namespace orv::reg {

void Key::close() { h_ = nullptr; }

std::optional<std::string> Key::subkey_name(unsigned) const { return std::nullopt; }

std::optional<std::string> Key::read_string(const std::string&) const { return std::nullopt; }

OpenResult open_local_machine(const std::string&) { return {Key(), "注册表不可用"}; }

}  // namespace orv::reg
