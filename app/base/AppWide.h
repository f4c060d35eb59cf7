#pragma once

#include <QObject>
#include <QtGlobal>

#include <memory>
#include <type_traits>

// The application-wide object of a class: what a test put in place, else what start-up installed,
// else one built on first use. The class itself stays constructible on its own, so a test can
// make a fresh one with fakes instead of sharing state between test functions.
//
//     class Foo : public AppWide<Foo> { ... };
//     Foo::instance();          // the app-wide Foo
//     Foo::install(&foo);       // start-up: the object the app uses (the caller keeps ownership)
//     Foo::setInstance(&fake);  // tests: put a fake in place; nullptr restores the app's own
//     Foo::resetForTests();     // tests: drop the fake and the one built; the next one is fresh
//
// A class that start-up builds and installs names itself in
// `static constexpr const char* kInstalledByStartup = "Foo";`: reaching it before that stops the
// run with that name. Any other is built on first use by its default constructor.
// QObjects built here live for the whole run (never destroyed after the application object);
// other classes are destroyed at exit, so their files are flushed.
template <typename T> class AppWide {
public:
    static T* instance() {
        Held& h = held();
        if (h.override_)
            return h.override_;
        if (h.installed)
            return h.installed;
        std::unique_ptr<T>& b = built();
        if (!b)
            b = make();
        return b.get();
    }
    static void install(T* object) { held().installed = object; }
    static void setInstance(T* object) { held().override_ = object; }
    static void resetForTests() {
        held().override_ = nullptr;
        built().reset();
    }

protected:
    AppWide() = default;
    ~AppWide() = default;

private:
    struct Held {
        T* override_ = nullptr;
        T* installed = nullptr;
    };
    static Held& held() {
        static Held h;
        return h;
    }
    static std::unique_ptr<T> make() {
        if constexpr (requires { T::kInstalledByStartup; }) {
            qFatal("%s: instance() reached before start-up installed it", T::kInstalledByStartup);
        } else {
            return std::unique_ptr<T>(new T());
        }
    }
    static std::unique_ptr<T>& built() {
        if constexpr (std::is_base_of_v<QObject, T>) {
            static auto* b = new std::unique_ptr<T>;
            return *b;
        } else {
            static std::unique_ptr<T> b;
            return b;
        }
    }
};
