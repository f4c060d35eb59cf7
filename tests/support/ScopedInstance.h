#pragma once

#include <optional>
#include <type_traits>

// Puts a test's object in place of an app-wide one and puts back what was there when the scope
// ends, so a failed check (which returns early) cannot leak the fake into later tests.
//
//     ScopedInstance<SecureStorage> store{&fakeStore};  // SecureStorage::instance() is the fake here
//     ScopedInstance<Clock> m_scope{this};              // a fake that installs itself (a member)
//     std::optional<ScopedInstance<Foo>> m_foo;         // a fixture's: emplace in init(), reset in cleanup()
//
// Scopes of one class nest: the inner one's end brings back the outer one's object. It is the
// only way tests swap an app-wide object (the source rules refuse setInstance elsewhere), so what
// it records is what is in place.
namespace scoped_instance {
// What the scopes put in place, per app-wide class.
template <typename Base> Base*& current() {
    static Base* object = nullptr;
    return object;
}
} // namespace scoped_instance

template <typename T> class ScopedInstance {
public:
    using Base = std::remove_pointer_t<decltype(T::instance())>;

    explicit ScopedInstance(Base* object) : m_previous(current()) {
        T::setInstance(object);
        current() = object;
    }
    ~ScopedInstance() {
        T::setInstance(m_previous);
        current() = m_previous;
    }
    ScopedInstance(const ScopedInstance&) = delete;
    ScopedInstance& operator=(const ScopedInstance&) = delete;

private:
    static Base*& current() { return scoped_instance::current<Base>(); }
    Base* m_previous;
};
