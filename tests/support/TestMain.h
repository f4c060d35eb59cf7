#pragma once

#include <QObject>

#include <functional>
#include <vector>

// Test classes register themselves; one main per test executable runs them all in a fresh
// temporary home with the offscreen platform.
namespace testsupport {
using Factory = std::function<QObject*()>;
struct Registration {
    const char* name;
    Factory factory;
};
std::vector<Registration>& registry();
struct Registrar {
    Registrar(const char* name, Factory f) { registry().push_back({name, std::move(f)}); }
};
} // namespace testsupport

#define TELVO_TEST(Class)                                                                                    \
    static testsupport::Registrar telvoRegistrar_##Class(#Class, []() -> QObject* { return new Class; });
