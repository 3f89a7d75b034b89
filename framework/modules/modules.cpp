#include "framework/modules/modules.hpp"

#include "framework/modules/app_module.hpp"
#include "framework/modules/event_module.hpp"
#include "framework/modules/path_module.hpp"

namespace fw::modules {
namespace {

// A permitted module whose commands this platform layer does not offer: every call is
// answered with a text that names it.
class Unavailable final : public Extension {
public:
    explicit Unavailable(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }

private:
    std::string_view name_;
};

}  // namespace

std::vector<std::unique_ptr<Extension>> portable_modules() {
    std::vector<std::unique_ptr<Extension>> modules;
    modules.push_back(std::make_unique<AppModule>());
    modules.push_back(std::make_unique<EventModule>());
    modules.push_back(std::make_unique<PathModule>());
    for (std::string_view name : {"image", "menu", "tray", "resources"}) {
        modules.push_back(std::make_unique<Unavailable>(name));
    }
    return modules;
}

}  // namespace fw::modules
