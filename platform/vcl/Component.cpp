#include "platform/vcl/Component.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tolva::vcl {

Component::Component(Component* owner) : owner_(owner) {
    if (owner_) owner_->insert(this);
}

Component::~Component() {
    DestroyComponents();
    if (owner_) owner_->remove(this);
}

void Component::SetName(const std::string& name) {
    name_ = name;
    NameChanged();
}

Component* Component::FindComponent(const std::string& name) const {
    auto lower = [](std::string s) {
        for (auto& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return s;
    };
    const std::string wanted = lower(name);
    for (auto* c : components_)
        if (!c->name_.empty() && lower(c->name_) == wanted) return c;
    return nullptr;
}

void Component::DestroyComponents() {
    // Destroying one component may destroy others of the list (a panel deletes its child widgets),
    // which then leave the list themselves; so take one at a time from the end.
    while (!components_.empty()) {
        Component* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
}

void Component::remove(Component* c) {
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end()) components_.erase(it);
}

std::string Component::ClassName() const { return demangledClassName(typeid(*this)); }

std::string demangledClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && d) ? d.get() : type.name();
    // Strip namespaces (and template arguments' namespaces do not matter for our classes).
    const auto lt = name.find('<');
    const auto colon = name.rfind("::", lt == std::string::npos ? std::string::npos : lt);
    if (colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace tolva::vcl
