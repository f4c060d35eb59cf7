#include "FuzzSupport.h"

#include "base/YamlReader.h"
#include "coreconfig/Yaml.h"

#include <cstdlib>

// Whatever the reader accepts, the writer writes so that it reads back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    Json doc;
    try {
        doc = yamlread::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const yamlread::YamlError&) {
        return 0;
    }
    const std::string written = Yaml::write(doc);
    Json back;
    try {
        back = yamlread::parse(written);
    } catch (const yamlread::YamlError&) {
        std::abort(); // the writer wrote something its own reader refuses
    }
    // Reals print and read back the same value; NaN never arises from the reader.
    if (back != doc)
        std::abort();
    return 0;
}
