/*
 * Builds tiny image files in four formats in memory, with no image library: each writer lays out
 * its format's headers by hand, fills pixels from pixel()'s seed-driven gradient, and computes its
 * own checksums or entropy coding. The put16/put32 helpers append big-endian integers for PNG and
 * JPEG and little-endian ones for GIF and BMP. smallPicture is the only entry point outside this
 * file and picks a writer by kind name; only the BMP writer uses the requested file size.
 */
#include "picture.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kelvara::standin {

namespace {

// Width and height in pixels of the PNG, GIF and BMP; the JPEG is 2*kSide because its four 8x8
// blocks sit two by two.
constexpr int kSide = 8;

// One pixel's 8-bit channels; each writer puts them in its format's order, and BMP stores blue
// first.
struct Rgb {
    unsigned char r, g, b;
};

// A diagonal gradient between two colours taken from the seed.
Rgb pixel(std::uint64_t seed, int x, int y)
{
    // Each channel starts from 7 bits of the seed (0..127) and rises by its step per unit of x+y;
    // on the 8x8 grid x+y is at most 14, so red peaks at 127+8*14 = 239, green at 211 and blue at
    // 183, all below 256.
    auto channel = [&](int shift, int step) {
        int base = static_cast<int>((seed >> shift) & 0x7F);
        return static_cast<unsigned char>(base + step * (x + y));
    };
    return {channel(0, 8), channel(8, 6), channel(16, 4)};
}

void put16be(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// A 32-bit value is two 16-bit halves, the high half first here and the low half first in put32le.
void put32be(std::string& out, std::uint32_t v)
{
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}

void put16le(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32le(std::string& out, std::uint32_t v)
{
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

// Bitwise CRC-32 as PNG chunks use it: reflected polynomial 0xEDB88320, the register preset to all
// ones and inverted at the end.
std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only on a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The CRC covers type and data but not the length field in front of them.
void pngChunk(std::string& out, const std::string& type, const std::string& data)
{
    put32be(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    put32be(out, crc32(type + data));
}

std::string png(std::uint64_t seed)
{
    // Each scanline is a filter byte plus 3 bytes per pixel: 8 rows of 1+24 bytes give 200 bytes
    // of raw data.
    std::string raw;
    for (int y = 0; y < kSide; ++y) {
        raw.push_back('\0'); // filter: none
        for (int x = 0; x < kSide; ++x) {
            Rgb p = pixel(seed, x, y);
            raw += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
        }
    }
    // zlib stream with one stored deflate block.
    std::string z = "\x78\x01\x01";
    // A stored block gives its length and then that length's one's complement, both 16-bit
    // little-endian, so the raw data must stay below 65536 bytes to fit one block.
    put16le(z, static_cast<unsigned>(raw.size()));
    put16le(z, static_cast<unsigned>(~raw.size() & 0xFFFF));
    z += raw;
    // Adler-32 of the uncompressed bytes (modulus 65521), written big-endian after the block to
    // close the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);

    std::string ihdr;
    put32be(ihdr, kSide);
    put32be(ihdr, kSide);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    // The signature must come first and the chunks must follow in this order: IHDR, IDAT, IEND.
    std::string out = "\x89PNG\r\n\x1A\n";
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", z);
    pngChunk(out, "IEND", "");
    return out;
}

// LZW with a clear code before every second pixel: the code width never grows past 3 bits.
std::string gif(std::uint64_t seed)
{
    std::string out = "GIF89a";
    put16le(out, kSide);
    put16le(out, kSide);
    out += std::string("\x81\x00\x00", 3); // global table of 4 colours
    // The four palette entries are gradient colours at x+y = 0, 7, 14 and 21 (i*4 + i*3).
    for (int i = 0; i < 4; ++i) {
        Rgb p = pixel(seed, i * 4, i * 3);
        out += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
    }
    out += '\x2C';
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, kSide);
    put16le(out, kSide);
    out += '\0';
    out += '\x02'; // minimum code size

    std::string data;
    std::uint32_t bits = 0;
    int count = 0;
    // Packs each 3-bit code least significant bit first, as GIF's LZW data requires, and emits
    // whole bytes as they fill, so at most 7 bits wait in `bits` between calls.
    auto code = [&](unsigned c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    // With minimum code size 2, clear is 4 and end is 5; only one dictionary entry (6) is added
    // before the next clear, so codes stay below 8 and 3 bits wide. The colour index is (x+y)/4
    // mod 4: pixel i=13 (x=5, y=1) gets 6/4 = 1.
    for (int i = 0; i < kSide * kSide; ++i) {
        if (i % 2 == 0) {
            code(4); // clear
        }
        code(static_cast<unsigned>(((i % kSide) + (i / kSide)) / 4 % 4));
    }
    code(5); // end of information
    // 64 pixels, 32 clears and one end code make 97 codes or 291 bits: 36 full bytes plus this
    // last one holding 3 bits.
    if (count > 0) {
        data.push_back(static_cast<char>(bits & 0xFF));
    }
    // Each sub-block is led by its length, at most 255; the 37 bytes here fit in one, and the
    // zero-length block and 0x3B after the loop end the data and the file.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::string block = data.substr(at, 255);
        out.push_back(static_cast<char>(block.size()));
        out += block;
    }
    out += '\0';
    out += '\x3B';
    return out;
}

std::string bmp(std::uint64_t seed, std::size_t fileSize)
{
    const std::uint32_t rowBytes = kSide * 3; // already a multiple of 4
    const std::uint32_t pixels = rowBytes * kSide;
    std::string out = "BM";
    // The size is at least the 54-byte header (14-byte file header plus 40-byte info header) plus
    // 192 pixel bytes, so 246; a larger fileSize declares the trailing filler as part of the file.
    put32le(out, static_cast<std::uint32_t>(std::max<std::size_t>(fileSize, 54 + pixels)));
    put32le(out, 0);
    put32le(out, 54);
    put32le(out, 40);
    put32le(out, kSide);
    put32le(out, kSide);
    put16le(out, 1);
    put16le(out, 24);
    put32le(out, 0);
    put32le(out, pixels);
    put32le(out, 2835);
    put32le(out, 2835);
    put32le(out, 0);
    put32le(out, 0);
    // A positive height makes row y = 0 the bottom row of the image; 24 bytes per row need no
    // padding.
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            Rgb p = pixel(seed, x, y);
            out += {static_cast<char>(p.b), static_cast<char>(p.g), static_cast<char>(p.r)};
        }
    }
    return out;
}

// Baseline greyscale JPEG of 2x2 blocks, each one flat shade: only DC values, coded with
// the standard DC table and an AC table that holds nothing but end-of-block.
std::string jpeg(std::uint64_t seed)
{
    std::string out("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    out += std::string("\xFF\xDB\x00\x43\x00", 5);
    // A quantisation table of all ones stores coefficients unscaled, which the DC formula below
    // relies on.
    out += std::string(64, '\x01');
    out += std::string("\xFF\xC0\x00\x0B\x08", 5);
    put16be(out, 2 * kSide);
    put16be(out, 2 * kSide);
    out += std::string("\x01\x01\x11\x00", 4);
    // Counts of DC codes for each code length from 1 to 16; they sum to 12, matching symbols 0..11
    // (the categories) written next and the 12 entries of dcCodes.
    static const std::array<unsigned char, 16> dcCounts = {0, 1, 5, 1, 1, 1, 1, 1,
                                                           1, 0, 0, 0, 0, 0, 0, 0};
    out += std::string("\xFF\xC4\x00\x1F\x00", 5);
    for (unsigned char c : dcCounts) {
        out.push_back(static_cast<char>(c));
    }
    for (int s = 0; s < 12; ++s) {
        out.push_back(static_cast<char>(s));
    }
    // The AC table holds a single 1-bit code whose symbol 0 ends a block, so each block is coded
    // as its DC code, its extra bits and one 0 bit.
    out += std::string("\xFF\xC4\x00\x14\x10\x01", 6);
    out += std::string(15, '\0');
    out += '\0'; // the one symbol: end of block
    out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);

    // Codes of the standard DC table, by category.
    static const std::array<std::pair<unsigned, int>, 12> dcCodes = {{{0b00, 2},
                                                                      {0b010, 3},
                                                                      {0b011, 3},
                                                                      {0b100, 3},
                                                                      {0b101, 3},
                                                                      {0b110, 3},
                                                                      {0b1110, 4},
                                                                      {0b11110, 5},
                                                                      {0b111110, 6},
                                                                      {0b1111110, 7},
                                                                      {0b11111110, 8},
                                                                      {0b111111110, 9}}};
    std::vector<bool> bits;
    auto put = [&](unsigned value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits.push_back(((value >> i) & 1u) != 0);
        }
    };
    int previous = 0;
    for (int block = 0; block < 4; ++block) {
        // The block's shade is one byte of the seed, and its DC of 8*(shade-128) lies in
        // -1024..1016; it is coded as the difference from the previous block's DC, which starts at
        // 0.
        const int shade = static_cast<int>((seed >> (8 * block)) & 0xFF);
        const int dc = 8 * (shade - 128); // a flat block's DC coefficient, quantiser 1
        const int diff = dc - previous;
        previous = dc;
        int magnitude = diff < 0 ? -diff : diff;
        // The category is the bit length of |diff|; differences lie within ±2040, so it never
        // exceeds 11, the last index of dcCodes.
        int category = 0;
        while (magnitude > 0) {
            ++category;
            magnitude >>= 1;
        }
        put(dcCodes[category].first, dcCodes[category].second);
        if (category > 0) {
            // A negative difference is sent as diff + 2^category - 1, its low bits complemented: a
            // first-block shade of 100 gives dc = -224 and category 8, so the code 111110 is
            // followed by 31 as 00011111.
            const int extra = diff < 0 ? diff + (1 << category) - 1 : diff;
            put(static_cast<unsigned>(extra), category);
        }
        put(0, 1); // end of block
    }
    // The final partial byte is padded with 1 bits.
    while (bits.size() % 8 != 0) {
        bits.push_back(true);
    }
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            byte = (byte << 1) | (bits[i + k] ? 1u : 0u);
        }
        out.push_back(static_cast<char>(byte));
        // A coded 0xFF must be followed by 0x00, or decoders would read it as the start of a
        // marker.
        if (byte == 0xFF) {
            out.push_back('\0'); // byte stuffing
        }
    }
    out += std::string("\xFF\xD9", 2);
    return out;
}

} // namespace

// Kinds are matched exactly and case-sensitively; any other kind yields an empty string.
std::string smallPicture(const std::string& kind, std::uint64_t seed, std::size_t fileSize)
{
    if (kind == "jpeg") {
        return jpeg(seed);
    }
    if (kind == "png") {
        return png(seed);
    }
    if (kind == "gif") {
        return gif(seed);
    }
    if (kind == "bmp") {
        return bmp(seed, fileSize);
    }
    return {};
}

} // namespace kelvara::standin
