#pragma once

// What ends a run whose task overran its guard (see endHungFunction in AsyncTest.h). It lives apart
// from the test main, so a benchmark with a main of its own can use the task helpers too.
namespace testsupport {
using HungHandler = void (*)();
// The test main puts its own in place; without one the process ends with the failure.
HungHandler& hungHandler();
} // namespace testsupport
