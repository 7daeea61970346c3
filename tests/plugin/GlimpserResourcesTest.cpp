// The plug-in's string lists and version resource, as the host reads them.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "plugin/Support/GlimpserHost.h"

namespace {

// UTF-8 text to the code page 1252 bytes the lists hold (every character of
// these texts lies where code page 1252 and Latin-1 agree).
std::string cp1252(const std::string& utf8) {
    // Works for one-byte and two-byte sequences only, so the input must be well-formed and hold no
    // character above U+00FF. A longer sequence would come out as wrong bytes.
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += char(c);
        } else {
            // Joins the low five bits of the lead byte with the low six of the next: "è" is C3 A8,
            // and (3 << 6) | 0x28 gives 0xE8. The extra increment then steps over the second byte.
            out += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return out;
}

// Keyed by language code; the matching list in the library has the id 20100 plus that code. Codes
// 2 and 19 repeat the texts of 0 and 3 because each code has a list of its own.
const std::map<int, std::string> kMessages = {
    {0, "Glimpser AL failed to load because Orvex PDF DLL is missing."},
    {1, "Chargement du logiciel Addlets Glimpser impossible car la DLL du PDF est absent."},
    {2, "Glimpser AL failed to load because Orvex PDF DLL is missing."},
    {3, "Die Glimpser Addlets Software konnte nicht geladen werden, da die PDF DLL fehlt."},
    {4, "Non si è potuto caricare il software Addlets Glimpser in quanto il PDF DLL risulta mancante."},
    {5, "De Glimpser Addlets-software werd niet geladen, omdat de PDF DLL ontbreekt."},
    {7, "Det gick inte att ladda Addlets-programmet Glimpser eftersom DLL-filen för PDF-filen saknas."},
    {8, "El software Addlets Glimpser no se ha cargado porque falta el archivo DLL."},
    {9, "Addlets-softwaren Glimpser kunne ikke indlæses, fordi PDF-DLL'en mangler."},
    {12, "Addlets-programvaren Glimpser ble ikke lastet, fordi PDF DLL-en mangler."},
    {19, "Die Glimpser Addlets Software konnte nicht geladen werden, da die PDF DLL fehlt."},
};

// Holds the first and third strings of each four-string description list; the second and fourth
// are the same for all languages and are added in the test. The keys must cover those of
// kMessages, since the lookup there uses at(), which throws on a missing key.
const std::map<int, std::pair<std::string, std::string>> kDescriptions = {
    {0, {"This OrvexAddlet software adds the capability to RIP and show EPS images.",
         "For more information contact Orvex Technical Support."}},
    {1, {"Ce logiciel OrvexAddlets ajoute la fonction RIP et l'affichage des images EPS.",
         "Pour plus d'informations, contactez le Support technique de Orvex."}},
    {2, {"This OrvexAddlet software adds the capability to RIP and show EPS images.",
         "For more information contact Orvex Technical Support."}},
    {3, {"Diese OrvexAddlet Software ermöglicht RIP und das Zeigen von EPS Bildern.",
         "Weitere Infos erhalten Sie von Orvex Technical Support."}},
    {4, {"Questo software OrvexAddlets aggiunge capacità al RIP e visualizza le immagini EPS.",
         "Per ulteriori informazioni, contattate il Supporto tecnico Orvex."}},
    {5, {"Deze OrvexAddlet-software zorgt voor een manier om EPS-afbeeldingen te RIP-en en te tonen.",
         "Voor meer informatie kunt u contact opnemen met Orvex Technical Support."}},
    {7, {"Det här OrvexAddlet-programmet innebär att du kan rippa och visa EPS-bilder.",
         "Kontakta Orvex:s tekniska support för ytterligare upplysningar."}},
    {8, {"Este software OrvexAddlet añade la capacidad de generar RIP y mostrar imágenes EPS.",
         "Si desea información adicional, póngase en contacto con el servicio de asistencia técnica de Orvex."}},
    {9, {"Denne OrvexAddlet-software føjer muligheder til RIP og visning af EPS-billeder.",
         "Kontakt Orvex teknisk support for flere oplysninger."}},
    {12, {"Denne OrvexAddlet-programvaren inneholder funksjoner for RIP og visning av EPS-bilder.",
          "Ta kontakt med teknisk støtte hos Orvex hvis du vil ha mer informasjon."}},
    {19, {"Diese OrvexAddlet Software ermöglicht RIP und das Zeigen von EPS Bildern.",
          "Weitere Infos erhalten Sie von Orvex Technical Support."}},
};

// Returns the first match or null. The pointer refers into `all`, so that vector must outlive it
// and stay unchanged while the pointer is in use.
const HostResource* find(const std::vector<HostResource>& all, const std::string& type, int id) {
    for (const HostResource& r : all)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

TEST(GlimpserResources, EveryLanguageCodeHasItsTwoLists) {
    const auto all = readPluginResources(GLIMPSER_LIBRARY);
    int lists = 0, versions = 0;
    for (const HostResource& r : all) {
        // A comparison adds 1 or 0, so each counter ends as the number of resources of its type.
        lists += r.type == "STRV";
        versions += r.type == "#16";
    }
    // Eleven language codes with two lists each, one with the message and one with the
    // description. Together with the lookups below, this total leaves no room for a list under an
    // unexpected id.
    EXPECT_EQ(lists, 22);
    EXPECT_EQ(versions, 1);
    for (const auto& [code, text] : kMessages) {
        const HostResource* m = find(all, "STRV", 20100 + code);
        ASSERT_NE(m, nullptr) << code;
        // Only the lists of code 0 are stored as language-neutral; the others are all stored under
        // 1033, whatever language their text is in.
        EXPECT_EQ(m->language, code == 0 ? 0 : 1033);
        EXPECT_EQ(listCount(m->bytes), 1);
        // A list is a 16-bit count, low byte first, followed by strings that each end in a zero
        // byte. The explicit length 2 is needed because the count itself contains a zero byte, at
        // which a plain literal would end.
        EXPECT_EQ(m->bytes, std::string("\x01\x00", 2) + cp1252(text) + '\0') << code;
        const HostResource* d = find(all, "STRV", 29000 + code);
        ASSERT_NE(d, nullptr) << code;
        EXPECT_EQ(d->language, code == 0 ? 0 : 1033);
        EXPECT_EQ(listCount(d->bytes), 4);
        const auto& [line1, line3] = kDescriptions.at(code);
        // The last zero byte is the fourth string, which is empty. Without it the count of 4 would
        // not match the data.
        EXPECT_EQ(d->bytes, std::string("\x04\x00", 2) + cp1252(line1) + '\0' + "Orvex Inc." + '\0' +
                                cp1252(line3) + '\0' + '\0')
            << code;
    }
    // These codes must have neither list. The alert for language 6 depends on that, as it is
    // expected to fall back to list 20100.
    for (int missing : {6, 10, 20}) {
        EXPECT_EQ(find(all, "STRV", 20100 + missing), nullptr);
        EXPECT_EQ(find(all, "STRV", 29000 + missing), nullptr);
    }
}

TEST(GlimpserResources, VersionResourceHoldsElevenTablesAndOneTranslation) {
    const auto all = readPluginResources(GLIMPSER_LIBRARY);
    const HostResource* v = find(all, "#16", 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->language, 1033);
    const std::string& b = v->bytes;
    // The fixed part takes 54 bytes: 52 bytes of version fields and the 16-bit table count.
    // Stopping here keeps the reads at fixed offsets below within the data.
    ASSERT_GT(b.size(), 54u);
    // Copies the bytes because the tables that follow hold strings of any length, so an offset
    // need not be aligned. Neither reader checks `at` against the size.
    auto word = [&](size_t at) {
        uint32_t w;
        std::memcpy(&w, b.data() + at, 4);
        return w;
    };
    auto half = [&](size_t at) {
        uint16_t w;
        std::memcpy(&w, b.data() + at, 2);
        return w;
    };
    // The first 52 bytes follow the layout of the Windows fixed file information, which opens with
    // this signature. The file version lies at bytes 8 and 12 and the product version at 16 and
    // 20.
    EXPECT_EQ(word(0), 0xFEEF04BDu);
    EXPECT_EQ(word(8), word(16));     // file and product version agree
    EXPECT_EQ(word(12), word(20));
    EXPECT_EQ(word(24), 0x3Fu);
    EXPECT_EQ(word(28), 0u);
    EXPECT_EQ(word(32), 4u);
    EXPECT_EQ(word(36), 2u);
    EXPECT_EQ(word(40), 0u);
    ASSERT_EQ(half(52), 11);
    // Language id of each table and the name its build entry has there. The order is that of the
    // tables in the resource, because the loop below walks the bytes once from front to back.
    const std::pair<int, std::string> tables[] = {
        {1033, "Build"}, {1036, "Constituer"}, {2057, "Build"}, {1031, "Bauen"}, {1040, "Compila"},
        {1043, "Genereer"}, {1053, "Skapa"}, {1034, "Crear"}, {1030, cp1252("Generér")}, {1044, "Opprett"},
        {2055, "Bauen"}};
    // The cursor starts just behind the table count and moves past each field as it is read. A
    // miscounted length would throw off all tables after it.
    size_t at = 54;
    std::map<std::string, std::string> first;
    for (const auto& [language, buildKey] : tables) {
        EXPECT_EQ(half(at), language);
        EXPECT_EQ(half(at + 2), 1252);
        const int pairs = half(at + 4);
        // Skips the table's own header: language, code page and number of pairs, two bytes each.
        at += 6;
        std::map<std::string, std::string> fields;
        for (int i = 0; i < pairs; ++i) {
            std::string key = b.c_str() + at;
            // Key and value are both zero-terminated, so each step adds one byte for the
            // terminator.
            at += key.size() + 1;
            std::string value = b.c_str() + at;
            at += value.size() + 1;
            fields[key] = value;
        }
        EXPECT_EQ(fields["Processor"], "i386") << language;
        ASSERT_EQ(fields.count(buildKey), 1u) << language;
        const std::string build = fields[buildKey];
        fields.erase(buildKey);
        // Stores the build entry under one common name. Without this the tables could never
        // compare equal, since the key is translated.
        fields["build key"] = build;
        for (const char* k : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                              "OriginalFilename", "ProductName", "ProductVersion"})
            EXPECT_EQ(fields.count(k), 1u) << k;
        EXPECT_EQ(fields["FileVersion"].back(), ' ');
        // The first table becomes the reference for the rest, so all eleven must agree in every
        // field and value.
        if (first.empty()) first = fields;
        EXPECT_EQ(fields, first) << language;
    }
    // The tables are followed by a count of translations and a single pair of language and code
    // page. That pair names the last table walked, 2055 with 1252.
    EXPECT_EQ(half(at), 1);
    EXPECT_EQ(half(at + 2), 2055);
    EXPECT_EQ(half(at + 4), 1252);
    // The pair ends at + 6, which must be the end of the resource: no bytes may be left over, and
    // the walk must not have run past the data.
    EXPECT_EQ(at + 6, b.size());
}

}  // namespace
