// The plug-in's resources, read by the host from the section .glimpser_rsrc of
// the library file: entries one after the other (zero bytes may pad between
// them), each a header of type (four bytes), id and language tag (16 bits
// each, little-endian) and size (32 bits), then that many bytes.
//
// "STRV" lists: a 16-bit count N, then N strings, each ending in a zero byte,
// in code page 1252. "#16" is the version resource: the 13 words of the fixed
// part; a 16-bit table count; per table its language, code page and pair
// count (16 bits each) and the NUL-terminated key and value texts; then the
// translation list (a 16-bit count of language and code-page pairs).

#include <cstddef>
#include <cstdint>

namespace glimpser {
namespace {

// The fields take 4 + 2 + 2 + 4 = 12 bytes with no gaps. They are stored in the processor's own
// byte order, which matches the little-endian layout only on a little-endian target.
struct [[gnu::packed]] ResourceHeader {
    char type[4];
    uint16_t id;
    uint16_t language;
    uint32_t size;
};

// Packing lowers the alignment to 1, so the struct is exactly 12 + N bytes long. Without it the
// length would be rounded up to a multiple of 4, for instance from 77 to 80.
template <size_t N>
struct [[gnu::packed]] Resource {
    ResourceHeader head;
    // A reader that steps by the header's size lands on this last zero byte and has to pass over
    // it like the padding between entries.
    char bytes[N];    // the data and one zero byte the size leaves out
};

// The data must be a string literal, because sizeof counts its bytes, embedded zeros included, and
// the array is initialised from it. The literal's own terminator is the one byte subtracted from
// the size. Nothing in the code refers to these constants, so without the used attribute they
// could be dropped from the library. The section attribute gathers them where the host looks.
#define GL_RESOURCE(name, type, id, language, data)                                       \
    [[gnu::used, gnu::section(".glimpser_rsrc")]] const Resource<sizeof(data)> name = { \
        {{type[0], type[1], type[2], type[3]}, id, language, sizeof(data) - 1}, data}

// The default message, read when the language is 0. Its data is 2 bytes of count, 60 characters
// and a zero byte: the size says 63, the array holds 64, and the whole entry takes 76 bytes.
GL_RESOURCE(r0, "STRV", 20100, 0,
            "\x01\x00Glimpser AL failed to load because Orvex PDF DLL is missing.\x00");
// The id is 20100 plus the language code, and the lookup passes only that id; the tag is 1033 on
// each of the translated lists and does not tell them apart. The literal is split after the count
// because a hexadecimal escape swallows every hex digit that follows: joined to the C of the text,
// \x00 would become the single byte 0x0C.
GL_RESOURCE(r1, "STRV", 20101, 1033,
            "\x01\x00" "Chargement du logiciel Addlets Glimpser impossible car la DLL du PDF est absent.\x00");
// The same English text as the default list, kept under its own id because mapLanguage passes code
// 2 through unchanged.
GL_RESOURCE(r2, "STRV", 20102, 1033,
            "\x01\x00Glimpser AL failed to load because Orvex PDF DLL is missing.\x00");
// Code 19 has this German text too, in list 20119, so a change of wording belongs in both.
GL_RESOURCE(r3, "STRV", 20103, 1033,
            "\x01\x00" "Die Glimpser Addlets Software konnte nicht geladen werden, da die PDF DLL fehlt.\x00");
// Accented letters are single code page 1252 bytes written as escapes. This one needs no split,
// since a space follows it and ends the escape.
GL_RESOURCE(r4, "STRV", 20104, 1033,
            "\x01\x00Non si \xE8 potuto caricare il software Addlets Glimpser in quanto il PDF DLL risulta mancante.\x00");
GL_RESOURCE(r5, "STRV", 20105, 1033,
            "\x01\x00" "De Glimpser Addlets-software werd niet geladen, omdat de PDF DLL ontbreekt.\x00");
// There is no list 20106: mapLanguage turns code 6 into 0, which leads to the default text. A
// further language needs both a case there and a list here.
GL_RESOURCE(r6, "STRV", 20107, 1033,
            "\x01\x00" "Det gick inte att ladda Addlets-programmet Glimpser eftersom DLL-filen f\xF6r PDF-filen saknas.\x00");
GL_RESOURCE(r7, "STRV", 20108, 1033,
            "\x01\x00" "El software Addlets Glimpser no se ha cargado porque falta el archivo DLL.\x00");
GL_RESOURCE(r8, "STRV", 20109, 1033,
            "\x01\x00" "Addlets-softwaren Glimpser kunne ikke indl\xE6ses, fordi PDF-DLL'en mangler.\x00");
// Codes 10 and 11 are skipped in the same way as 6.
GL_RESOURCE(r9, "STRV", 20112, 1033,
            "\x01\x00" "Addlets-programvaren Glimpser ble ikke lastet, fordi PDF DLL-en mangler.\x00");
GL_RESOURCE(r10, "STRV", 20119, 1033,
            "\x01\x00" "Die Glimpser Addlets Software konnte nicht geladen werden, da die PDF DLL fehlt.\x00");
// Lists from 29000 on hold four strings: description, company, contact line and an empty one. The
// first of the two closing zeros ends the contact line and the second is the whole fourth string.
// Dropping one would leave the count of 4 relying on the byte that the size excludes.
GL_RESOURCE(r11, "STRV", 29000, 0,
            "\x04\x00This OrvexAddlet software adds the capability to RIP and show EPS images.\x00Orvex Inc.\x00" "For more information contact Orvex Technical Support.\x00\x00");
// The translations reuse the offsets of the message lists, so code 1 is 29001 here and 20101
// there. The contact line follows its zero byte without a split because P is not a hex digit.
GL_RESOURCE(r12, "STRV", 29001, 1033,
            "\x04\x00" "Ce logiciel OrvexAddlets ajoute la fonction RIP et l'affichage des images EPS.\x00Orvex Inc.\x00Pour plus d'informations, contactez le Support technique de Orvex.\x00\x00");
GL_RESOURCE(r13, "STRV", 29002, 1033,
            "\x04\x00This OrvexAddlet software adds the capability to RIP and show EPS images.\x00Orvex Inc.\x00" "For more information contact Orvex Technical Support.\x00\x00");
GL_RESOURCE(r14, "STRV", 29003, 1033,
            "\x04\x00" "Diese OrvexAddlet Software erm\xF6glicht RIP und das Zeigen von EPS Bildern.\x00Orvex Inc.\x00Weitere Infos erhalten Sie von Orvex Technical Support.\x00\x00");
GL_RESOURCE(r15, "STRV", 29004, 1033,
            "\x04\x00Questo software OrvexAddlets aggiunge capacit\xE0 al RIP e visualizza le immagini EPS.\x00Orvex Inc.\x00Per ulteriori informazioni, contattate il Supporto tecnico Orvex.\x00\x00");
GL_RESOURCE(r16, "STRV", 29005, 1033,
            "\x04\x00" "Deze OrvexAddlet-software zorgt voor een manier om EPS-afbeeldingen te RIP-en en te tonen.\x00Orvex Inc.\x00Voor meer informatie kunt u contact opnemen met Orvex Technical Support.\x00\x00");
GL_RESOURCE(r17, "STRV", 29007, 1033,
            "\x04\x00" "Det h\xE4r OrvexAddlet-programmet inneb\xE4r att du kan rippa och visa EPS-bilder.\x00Orvex Inc.\x00Kontakta Orvex:s tekniska support f\xF6r ytterligare upplysningar.\x00\x00");
// Two words are split in the middle: the letters after \xF1 and \xE9 are hex digits, and unsplit
// they would be read into the escape and make a value too large for a char.
GL_RESOURCE(r18, "STRV", 29008, 1033,
            "\x04\x00" "Este software OrvexAddlet a\xF1" "ade la capacidad de generar RIP y mostrar im\xE1genes EPS.\x00Orvex Inc.\x00Si desea informaci\xF3n adicional, p\xF3ngase en contacto con el servicio de asistencia t\xE9" "cnica de Orvex.\x00\x00");
GL_RESOURCE(r19, "STRV", 29009, 1033,
            "\x04\x00" "Denne OrvexAddlet-software f\xF8jer muligheder til RIP og visning af EPS-billeder.\x00Orvex Inc.\x00Kontakt Orvex teknisk support for flere oplysninger.\x00\x00");
GL_RESOURCE(r20, "STRV", 29012, 1033,
            "\x04\x00" "Denne OrvexAddlet-programvaren inneholder funksjoner for RIP og visning av EPS-bilder.\x00Orvex Inc.\x00Ta kontakt med teknisk st\xF8tte hos Orvex hvis du vil ha mer informasjon.\x00\x00");
GL_RESOURCE(r21, "STRV", 29019, 1033,
            "\x04\x00" "Diese OrvexAddlet Software erm\xF6glicht RIP und das Zeigen von EPS Bildern.\x00Orvex Inc.\x00Weitere Infos erhalten Sie von Orvex Technical Support.\x00\x00");
// The counts are written by hand and must follow each edit: \x0B\x00 announces the 11 tables, and
// \x0A\x00 at the head of each table its 10 key and value pairs. A pair added to one table without
// raising its count would make a reader take the extra key for the next table's header. The last
// key differs between tables, as in Build, Constituer and Bauen, while the other nine are the
// same. The translation list at the end has one entry, with the language and code page of the last
// table.
GL_RESOURCE(r22, "#16", 1, 1033,
            "\xBD\x04\xEF\xFE\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00?\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0B\x00\x09\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Build\x00" "1\x00\x0C\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Constituer\x00" "1\x00\x09\x08\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Build\x00" "1\x00\x07\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Bauen\x00" "1\x00\x10\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Compila\x00" "1\x00\x13\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00Genereer\x00" "1\x00\x1D\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00Skapa\x00" "1\x00\x0A\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Crear\x00" "1\x00\x06\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00Gener\xE9r\x00" "1\x00\x14\x04\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00Opprett\x00" "1\x00\x07\x08\xE4\x04\x0A\x00" "CompanyName\x00Orvex Inc.\x00" "FileDescription\x00Glimpser AL\x00" "FileVersion\x00" "1.0.0 \x00InternalName\x00Glimpser\x00LegalCopyright\x00" "Copyright Orvex Inc.\x00OriginalFilename\x00libGlimpser.so\x00ProductName\x00Glimpser\x00ProductVersion\x00" "1.0.0\x00Processor\x00i386\x00" "Bauen\x00" "1\x00\x01\x00\x07\x08\xE4\x04");

#undef GL_RESOURCE

}  // namespace
}  // namespace glimpser
