#pragma once
// Component model of the windows: every component has a Name and an Owner, and an owner keeps the
// list of the components it owns and destroys them with itself. The base forms walk that list after
// construction. Thread affinity: GUI thread.
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace tolva::vcl {

class Component;
class Font;

using NotifyEvent = std::function<void(Component* sender)>;

class Component {
public:
    explicit Component(Component* owner = nullptr);
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    Component* Owner() const { return owner_; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // Owned components in creation order; index 0-based.
    Component* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    // Owned component with this name (names compare without regard to ASCII case), or nullptr.
    Component* FindComponent(const std::string& name) const;
    // Destroys the owned components, the last created first.
    void DestroyComponents();

    // The component's font, for components that have one (controls, forms); nullptr otherwise.
    virtual Font* FontProperty() { return nullptr; }

    // The class name without namespaces. Classes that must answer with another name override it.
    virtual std::string ClassName() const;

protected:
    virtual void NameChanged() {}

private:
    void insert(Component* c) { components_.push_back(c); }
    void remove(Component* c);

    std::string name_;
    Component* owner_ = nullptr;
    std::vector<Component*> components_;
};

// Unqualified, demangled class name of a type (e.g. "Button" for tolva::vcl::Button).
std::string demangledClassName(const std::type_info& type);

}  // namespace tolva::vcl
