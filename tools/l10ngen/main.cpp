// telvo-l10ngen: reads the message data files and writes the message table S.
//   telvo-l10ngen <output dir> <file.msg>...
#include "CodeWriter.h"
#include "MessageData.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: telvo-l10ngen <output dir> <messages.msg>...\n";
        return 2;
    }
    std::vector<std::string> files(argv + 2, argv + argc);
    l10ngen::Catalogue catalogue;
    std::string error;
    if (!l10ngen::readCatalogue(files, catalogue, error) || !l10ngen::writeCode(catalogue, argv[1], error)) {
        std::cerr << error << '\n';
        return 1;
    }
    return 0;
}
