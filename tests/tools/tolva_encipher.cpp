// Prints the enciphered form of each argument, one per line: for writing login values into a
// product ini by hand or from scripts (the demo installation uses it).
#include "common/config/Encryption.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tolva_encipher <text> [<text> ...]\n";
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i) std::cout << tolva::config::EncryptText(argv[i]) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "tolva_encipher: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
