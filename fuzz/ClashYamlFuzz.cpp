#include "FuzzSupport.h"

#include "base/YamlReader.h"
#include "subscription/ProtocolParser.h"

// A subscription's own YAML, aliases and all: the reader and the node parser with its fallbacks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)yamlread::parse(text);
    } catch (const yamlread::YamlError&) {
    }
    (void)ProtocolParser::parseClashYaml(fuzz::text(data, size));
    return 0;
}
