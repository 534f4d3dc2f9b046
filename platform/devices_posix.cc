#include "platform/devices.h"

namespace orv::dev {
namespace {

constexpr const char* kUnsupported = "此系统不支持设备安装接口";

class UnsupportedManager final : public Manager {
 public:
  FindResult find() override { return {false, kUnsupported, {}}; }
  Result install(const std::string&) override { return failed(); }
  Result enable() override { return failed(); }
  Result remove_all() override { return failed(); }
  Result set_address(unsigned long, const std::string&, unsigned) override { return failed(); }
  InterfaceState interface_state(unsigned long) override { return {false, kUnsupported, false, {}}; }

 private:
  static Result failed() {
    Result r;
    r.error = kUnsupported;
    return r;
  }
};

}  // namespace

std::unique_ptr<Manager> system_manager() { return std::make_unique<UnsupportedManager>(); }

}  // namespace orv::dev
