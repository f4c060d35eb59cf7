#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Puts a test's object in place of an app-wide one and puts back what was there when the scope
// ends, so a failed check (which returns early) cannot leak the fake into later tests.
//
//     ScopedInstance<SecureStorage> store{&fakeStore};  // SecureStorage::instance() is the fake here
//     ScopedInstance<Clock> m_scope{this};              // a fake that installs itself (a member)
//     std::optional<ScopedInstance<Foo>> m_foo;         // a fixture's: emplace in init(), reset in cleanup()
//
// Scopes of one class nest: the newest living scope's object is in place, whatever order they end in. It is
// the only way tests swap an app-wide object (the source rules refuse setInstance elsewhere), so what it
// records is what is in place.
namespace scoped_instance {
// The scopes alive per app-wide class, oldest first: the newest one's object is in place.
template <typename Base> std::vector<std::pair<const void*, Base*>>& alive() {
    static std::vector<std::pair<const void*, Base*>> scopes;
    return scopes;
}
} // namespace scoped_instance

template <typename T> class ScopedInstance {
public:
    using Base = std::remove_pointer_t<decltype(T::instance())>;

    explicit ScopedInstance(Base* object) {
        scoped_instance::alive<Base>().emplace_back(this, object);
        T::setInstance(object);
    }
    // Ends in any order: a scope that ends while a newer one lives leaves the newer one in place.
    ~ScopedInstance() {
        auto& scopes = scoped_instance::alive<Base>();
        for (auto it = scopes.end(); it != scopes.begin();) {
            --it;
            if (it->first == this) {
                scopes.erase(it);
                break;
            }
        }
        T::setInstance(scopes.empty() ? nullptr : scopes.back().second);
    }
    ScopedInstance(const ScopedInstance&) = delete;
    ScopedInstance& operator=(const ScopedInstance&) = delete;
};
