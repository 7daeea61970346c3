#include "IgcFf/IgcFfImageProps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcKeys.h"

namespace {

void expectDefaults(const IgcBag* b) {
  EXPECT_EQ(IgcFfImageProps::pixelType(b), IrsPixelType(Irs::NoPixelTypeId));
  EXPECT_EQ(IgcFfImageProps::originalPixelType(b), 0);
  EXPECT_EQ(IgcFfImageProps::dim(b), IgcXY(0, 0));
  EXPECT_EQ(IgcFfImageProps::dpi(b), IgcFXY(0.0, 0.0));
  EXPECT_FALSE(IgcFfImageProps::hasAlpha(b));
  EXPECT_FALSE(IgcFfImageProps::doAlpha(b));
  IrsRas map = IgcFfImageProps::colorMap(b);
  EXPECT_EQ(map.buf(), nullptr);
  EXPECT_TRUE(map.isEmpty());
  EXPECT_TRUE(map.rect().isEmpty());
  EXPECT_EQ(map.scale(), 1.0);
  EXPECT_TRUE(IgcFfImageProps::clipPath(b).isEmpty());
  for (int n = 0; n <= 6; ++n) EXPECT_TRUE(IgcFfImageProps::embeddedPath(b, n).isEmpty());
  EXPECT_EQ(IgcFfImageProps::fileDepth(b), 0);
  EXPECT_EQ(IgcFfImageProps::ditherType(b), -1);
  EXPECT_FALSE(IgcFfImageProps::doInterlace(b));
  EXPECT_EQ(IgcFfImageProps::transparencyToColor(b), -1);
  EXPECT_EQ(IgcFfImageProps::transIndexColor(b), -1);
  EXPECT_EQ(IgcFfImageProps::fileFormat(b), 0);
  EXPECT_FALSE(IgcFfImageProps::iccProfile(b));
  EXPECT_EQ(IgcFfImageProps::transIndex(b), -1);
  EXPECT_EQ(IgcFfImageProps::numAlphaChannels(b), 0);
  alphaChannelParams a = IgcFfImageProps::alphaChannel(b);
  EXPECT_STREQ(a.name, "");
  EXPECT_EQ(a.colorSpace, 0);
  EXPECT_EQ(a.colorIndicates, 0);
  for (int16_t c : a.color) EXPECT_EQ(c, 255);
  EXPECT_EQ(a.opacity, 101);
}

TEST(IgcFfImageProps, AMissingBagAnEmptyBagAndHiddenKeysGiveTheDefaults) {
  {
    SCOPED_TRACE("no bag");
    expectDefaults(nullptr);
  }
  IgcSmartPointer<IgcBag> empty = IgcBag::create();
  {
    SCOPED_TRACE("empty bag");
    expectDefaults(empty.get());
  }
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), 7));
  parent->put(new IgcBagItem_int(IgcKey_ImageDitherType::id(), 3));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  EXPECT_EQ(IgcFfImageProps::transIndex(child.get()), 7);
  child->remove(IgcKey_ImageTransIndex::id());
  EXPECT_EQ(IgcFfImageProps::transIndex(child.get()), -1);
  EXPECT_EQ(IgcFfImageProps::ditherType(child.get()), 3);
}

TEST(IgcFfImageProps, ValuesComeBackFromTheirKeys) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), Irs::CMYK16));
  b->put(new IgcBagItem_int(IgcKey_ImageTransparencyToColor::id(), 9));
  IgcPath path;
  path.moveTo(IgcFXY(1, 2));
  path.lineTo(IgcFXY(3, 4));
  b->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), path));
  b->put(new IgcBagItem_IgcPath(IgcKey_ImageEmbeddedPath3::id(), path));
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(16, 8);
  b->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  alphaChannelParams a = alphaChannelParams::defaults();
  std::strcpy(a.name, "Alpha 1");
  a.opacity = 50;
  b->put(new IgcBagItem_alphaChannelParameters(IgcKey_ImageAlphaChannelParams::id(), a));

  EXPECT_EQ(IgcFfImageProps::originalPixelType(b.get()), Irs::CMYK16);
  EXPECT_EQ(IgcFfImageProps::transparencyToColor(b.get()), 9);
  EXPECT_FALSE(IgcFfImageProps::clipPath(b.get()).isEmpty());
  EXPECT_FALSE(IgcFfImageProps::embeddedPath(b.get(), 3).isEmpty());
  EXPECT_TRUE(IgcFfImageProps::embeddedPath(b.get(), 2).isEmpty());
  EXPECT_EQ(IgcFfImageProps::iccProfile(b.get()).get(), icc.get());
  alphaChannelParams back = IgcFfImageProps::alphaChannel(b.get());
  EXPECT_STREQ(back.name, "Alpha 1");
  EXPECT_EQ(back.opacity, 50);
  EXPECT_EQ(back.color[3], 255);
}

TEST(IgcFfImageProps, TheAlphaRecordDumpsItsFourLines) {
  alphaChannelParams a = alphaChannelParams::defaults();
  std::strcpy(a.name, "Mask");
  a.colorIndicates = 1;
  a.color[0] = 0;
  a.color[1] = 65;
  std::ostringstream os;
  IgcBagValue<alphaChannelParams>::dump(os, 1, IgcDumpContext{}, a);
  EXPECT_EQ(os.str(), "Channel Nmae is Mask\ncolor indicates 1\ncolor is 0 65 255 255\nopacity is101\n\n");

  // A name that fills all 256 characters is cut there.
  std::memset(a.name, 'n', sizeof a.name);
  std::ostringstream full;
  IgcBagValue<alphaChannelParams>::dump(full, 1, IgcDumpContext{}, a);
  EXPECT_EQ(full.str().substr(0, 16 + 256 + 1), "Channel Nmae is " + std::string(256, 'n') + "\n");
}

IgcSmartPointer<IgcBufBase> bufferOf(const std::string& bytes) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(static_cast<int>(bytes.size()), 8);
  if (!bytes.empty()) std::memcpy(b->rwData(), bytes.data(), bytes.size());
  return b;
}

std::string hexLine(int firstByte, int count) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "% ";
  for (int i = 0; i < count; ++i) {
    const int v = (firstByte + i) & 0xFF;
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s + "\n";
}

std::string bytesFrom(int first, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>((first + i) & 0xFF);
  return s;
}

TEST(IgcFfIccProfileFromHex, DecodesTheLinesOfAHexProfile) {
  // Two full lines of 32 bytes, then a last line of five bytes; it ends in
  // a lone LF, CR LF or nothing, and every one of its pairs is decoded.
  for (const char* lineEnd : {"\n", "\r\n", ""}) {
  SCOPED_TRACE(testing::PrintToString(lineEnd));
  const std::string header = "ICC Hex\n";
  const std::string text = header + hexLine(0, 32) + hexLine(32, 32) + "% 4041424344" + lineEnd;
  IgcSmartPointer<IgcBufBase> in = bufferOf(text);
  IgcSmartPointer<IgcBufBase> out = IgcFfIccProfileFromHex(in.get());
  ASSERT_TRUE(out);
  EXPECT_NE(out.get(), in.get());
  ASSERT_EQ(out->byteLength(), static_cast<int>(text.size() / 2 + 1));
  const std::string got(reinterpret_cast<const char*>(out->data()), static_cast<std::size_t>(out->byteLength()));
  EXPECT_EQ(got.substr(0, 69), bytesFrom(0, 64) + "\x40\x41\x42\x43\x44");
  EXPECT_EQ(got.substr(69), std::string(got.size() - 69, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in->data()), text.size()), text) << "input untouched";
  }
}

TEST(IgcFfIccProfileFromHex, DigitsAreCaseFreeAndOthersCountAsZero) {
  IgcSmartPointer<IgcBufBase> out = IgcFfIccProfileFromHex(bufferOf("Hex\n% aBfFzZ9\n").get());
  ASSERT_TRUE(out);
  // The last line "% aBfFzZ9\n" is 10 characters: 5 digits by the
  // length rule, rounded up to 3 pairs; "zZ" is 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data()), 4), std::string("\xAB\xFF\x00\x00", 4));
  // A line between two '%' decodes 32 pairs, cut at the next '%'; a pair
  // whose second digit is that '%' takes 0 for it. The last line, with no
  // line end, is decoded to the end of the text.
  IgcSmartPointer<IgcBufBase> mid = IgcFfIccProfileFromHex(bufferOf("Hex % 1234A% 5678CD").get());
  ASSERT_TRUE(mid);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mid->data()), 7), std::string("\x12\x34\xA0\x56\x78\xCD\x00", 7));
}

TEST(IgcFfIccProfileFromHex, TheWordMustStartWithinTheFirst32Characters) {
  const std::string at31 = std::string(31, '.') + "Hex% 01\n% 02\n";
  const std::string at32 = std::string(32, '.') + "Hex% 01\n% 02\n";
  IgcSmartPointer<IgcBufBase> out = IgcFfIccProfileFromHex(bufferOf(at31).get());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->data()[0], 0x01);
  EXPECT_FALSE(IgcFfIccProfileFromHex(bufferOf(at32).get()));
}

TEST(IgcFfIccProfileFromHex, TextsNotInTheFormAreNotDecoded) {
  const char* cases[] = {
      "",
      "no marker at all % 0102",
      "0123456789012345678901234567890123 Hex % 01",  // "Hex" after character 32
      "Header Hxx then Hex % 0102",                    // the first 'H' is not "Hex"
      "He",                                             // cut inside the word
      "H",
  };
  for (const char* text : cases) EXPECT_FALSE(IgcFfIccProfileFromHex(bufferOf(text).get())) << text;
  EXPECT_FALSE(IgcFfIccProfileFromHex(nullptr));
}

TEST(IgcFfIccProfileFromHex, HostileTextsStayInsideBothBuffers) {
  // Each case runs under the sanitizers: no read past the text, no write
  // past the result, which keeps its last byte 0.
  std::vector<std::string> cases = {
      "Hex" + std::string(4000, '%'),                        // a '%' on every character
      "Hex%",                                                 // the last '%' at the end
      "Hex" + std::string(200, '%') + "% FFFF",               // many lines, then digits
      "Hex % " + std::string(3000, 'F'),                      // one huge last line
      "Hex\n%%%%% 01\n% " + std::string(100, 'E'),            // short lines between
      std::string("Hex % 0102\0% 0304", 17),                  // the text stops at the zero byte
      "Hex " + std::string(20, 'F') + "%F",                   // '%' two from the end
  };
  // Text without a terminating zero: the buffer is exactly the text.
  for (const std::string& text : cases) {
    IgcSmartPointer<IgcBufBase> out = IgcFfIccProfileFromHex(bufferOf(text).get());
    ASSERT_TRUE(out) << text.substr(0, 20);
    const int n = out->byteLength();
    EXPECT_EQ(n, static_cast<int>(text.size() / 2 + 1));
    EXPECT_EQ(out->data()[n - 1], 0);
  }
  // Nothing after the zero byte is decoded.
  IgcSmartPointer<IgcBufBase> cut = IgcFfIccProfileFromHex(bufferOf(cases[5]).get());
  // "% 0102" ends the text: both its pairs; nothing of "% 0304" is read.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut->data()), 9), std::string("\x01\x02\0\0\0\0\0\0\0", 9));
}

}  // namespace
