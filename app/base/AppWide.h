#pragma once

#include <memory>
#include <type_traits>

// The application-wide object of a class: what a test put in place, else what start-up installed,
// else one built on first use (when the class can be built without arguments). The class itself
// stays constructible on its own, so a test can make a fresh one with fakes.
//
//     class Foo : public AppWide<Foo> { ... };
//     Foo::instance();          // the app-wide Foo
//     Foo::install(&foo);       // start-up: the object the app uses (the caller keeps ownership)
//     Foo::setInstance(&fake);  // tests: put a fake in place; nullptr restores the installed one
//     Foo::resetForTests();     // tests: forget the one built on first use; the next is fresh
template <typename T> class AppWide {
public:
    static T* instance() {
        Held& s = held();
        if (s.override_)
            return s.override_;
        if (s.installed)
            return s.installed;
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
            if (!s.built)
                s.built.reset(new T());
            return s.built.get();
        } else {
            return nullptr;
        }
    }
    static void install(T* object) { held().installed = object; }
    static void setInstance(T* object) { held().override_ = object; }
    static void resetForTests() {
        Held& s = held();
        s.override_ = nullptr;
        s.built.reset();
    }

protected:
    AppWide() = default;
    ~AppWide() = default;

private:
    struct Held {
        T* override_ = nullptr;
        T* installed = nullptr;
        std::unique_ptr<T> built;
    };
    static Held& held() {
        // Never destroyed: app-wide objects outlive every static that might still reach them.
        static Held* s = new Held;
        return *s;
    }
};
