#include "FuzzSupport.h"

#include "subscription/ProtocolParser.h"

// Share links, one a line, as a plain subscription body carries them, and each scheme's parser
// on the first line whatever its scheme.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString body = fuzz::text(data, size);
    (void)ProtocolParser::parse(body);
    const QString line = body.section(QLatin1Char('\n'), 0, 0);
    (void)ProtocolParser::parseSs(line, 0);
    (void)ProtocolParser::parseVmess(line, 0);
    (void)ProtocolParser::parseVless(line, 0);
    (void)ProtocolParser::parseTrojan(line, 0);
    (void)ProtocolParser::parseHysteria2(line, 0);
    (void)ProtocolParser::parseHysteria(line, 0);
    (void)ProtocolParser::parseTuic(line, 0);
    (void)ProtocolParser::parseAnytls(line, 0);
    return 0;
}
