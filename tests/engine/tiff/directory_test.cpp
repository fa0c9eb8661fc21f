// The TIFF directory builder: entries in tag order, values inline or behind the directories on
// word boundaries, sub-directories and the chain at the offsets the layout gives them, in both
// byte orders, and the tag table refusing a type or count the standards do not allow.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tiff/directory.h"

namespace {

using namespace pelraw::tiff;
using Bytes = std::vector<uint8_t>;

// Entries added out of order: a text short enough for its entry, one that is not (7 bytes,
// padded to a word), a SHORT and a RATIONAL.
Directory tiny_directory() {
    Directory d(Ifd::image);
    EXPECT_TRUE(d.rationals(kXResolution, Type::rational, {{72, 1}}));
    EXPECT_TRUE(d.shorts(kOrientation, {6}));
    EXPECT_TRUE(d.text(kModel, "Pelcam"));
    EXPECT_TRUE(d.text(kMake, "Ab"));
    return d;
}

TEST(TiffDirectory, TinyDirectoryLittleEndianByteForByte) {
    const Bytes expected = {
        'I',  'I',  42,  0,   8,   0,   0, 0,                  // header, IFD0 at 8
        4,    0,                                               // four entries
        0x0F, 0x01, 2,   0,   3,   0,   0, 0, 'A', 'b', 0, 0,  // Make, inline
        0x10, 0x01, 2,   0,   7,   0,   0, 0, 62,  0,   0, 0,  // Model at 62
        0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0, 0,  // Orientation 6
        0x1A, 0x01, 5,   0,   1,   0,   0, 0, 70,  0,   0, 0,  // XResolution at 70
        0,    0,    0,   0,                                    // no next directory
        'P',  'e',  'l', 'c', 'a', 'm', 0, 0,                  // the model and its pad byte
        72,   0,    0,   0,   1,   0,   0, 0,                  // 72/1
    };
    EXPECT_EQ(write_structure(tiny_directory(), ByteOrder{true}), expected);
}

TEST(TiffDirectory, TinyDirectoryBigEndianByteForByte) {
    const Bytes expected = {
        'M',  'M',  0,   42,  0,   0,   0, 8,  //
        0,    4,                               //
        0x01, 0x0F, 0,   2,   0,   0,   0, 3,
        'A',  'b',  0,   0,  // texts are bytes in either order
        0x01, 0x10, 0,   2,   0,   0,   0, 7,
        0,    0,    0,   62,  //
        0x01, 0x12, 0,   3,   0,   0,   0, 1,
        0,    6,    0,   0,  // a SHORT sits in the field's first half
        0x01, 0x1A, 0,   5,   0,   0,   0, 1,
        0,    0,    0,   70,                   //
        0,    0,    0,   0,                    //
        'P',  'e',  'l', 'c', 'a', 'm', 0, 0,  //
        0,    0,    0,   72,  0,   0,   0, 1,  //
    };
    EXPECT_EQ(write_structure(tiny_directory(), ByteOrder{false}), expected);
}

// A minimal reader of what the builder wrote.
struct Reader {
    const Bytes& bytes;
    ByteOrder order;
    unsigned u16(size_t at) const { return order.get16(&bytes.at(at + 1) - 1); }
    uint32_t u32(size_t at) const { return order.get32(&bytes.at(at + 3) - 3); }
    // The entry of `tag` in the directory at `ifd`: the offset of its 12 bytes, 0 when none.
    size_t entry(size_t ifd, unsigned tag) const {
        for (unsigned i = 0; i < u16(ifd); i++)
            if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
        return 0;
    }
    uint32_t next(size_t ifd) const { return u32(ifd + 2 + 12 * u16(ifd)); }
};

// IFD0 (3 entries, 50 bytes from 8) -> EXIF at 50 (2 entries, to 80) -> GPS at 80 (2, to 110)
// -> IFD1 at 110 (1, to 128); the exposure time, the only long value, at 128.
TEST(TiffDirectory, SubDirectoriesAndTheChainAreLaidOutInOrder) {
    for (bool little : {true, false}) {
        Directory ifd0(Ifd::image), exif(Ifd::exif), gps(Ifd::gps), ifd1(Ifd::image);
        ASSERT_TRUE(exif.shorts(kPhotographicSensitivity, {200}));
        ASSERT_TRUE(exif.rationals(kExposureTime, Type::rational, {{1, 125}}));
        const uint8_t version[4] = {2, 2, 0, 0};
        ASSERT_TRUE(gps.bytes(kGpsVersionId, Type::byte, version, 4));
        ASSERT_TRUE(gps.text(kGpsLatitudeRef, "N"));
        ASSERT_TRUE(ifd1.shorts(kCompression, {6}));
        ASSERT_TRUE(ifd0.link(kGpsPointer, &gps));
        ASSERT_TRUE(ifd0.link(kExifPointer, &exif));
        ASSERT_TRUE(ifd0.text(kMake, "Pel"));
        ifd0.chain(&ifd1);

        const Bytes tiff = write_structure(ifd0, ByteOrder{little});
        ASSERT_EQ(tiff.size(), 136u);
        const Reader r{tiff, ByteOrder{little}};
        EXPECT_EQ(r.u32(4), 8u);
        EXPECT_EQ(r.u16(8), 3u);
        EXPECT_EQ(r.u16(10), kMake);  // sorted: Make, EXIF pointer, GPS pointer
        EXPECT_EQ(r.u32(r.entry(8, kExifPointer) + 8), 50u);
        EXPECT_EQ(r.u16(r.entry(8, kExifPointer) + 2), 4u);  // LONG
        EXPECT_EQ(r.u32(r.entry(8, kGpsPointer) + 8), 80u);
        EXPECT_EQ(r.entry(8, kGpsPointer), 8u + 2 + 24);
        EXPECT_EQ(r.next(8), 110u);
        EXPECT_EQ(r.next(50), 0u);
        EXPECT_EQ(r.next(80), 0u);
        EXPECT_EQ(r.next(110), 0u);
        EXPECT_EQ(r.u16(52), kExposureTime);
        EXPECT_EQ(r.u32(r.entry(50, kExposureTime) + 8), 128u);
        EXPECT_EQ(r.u32(128), 1u);
        EXPECT_EQ(r.u32(132), 125u);
        EXPECT_EQ(r.u16(r.entry(50, kPhotographicSensitivity) + 8), 200u);
        EXPECT_EQ(tiff[r.entry(80, kGpsVersionId) + 9], 2);
        EXPECT_EQ(tiff[r.entry(80, kGpsLatitudeRef) + 8], 'N');
        EXPECT_EQ(r.u16(r.entry(110, kCompression) + 8), 6u);
    }
}

// A fixed layout: IFD0 (4 entries) at 10 to 64, EXIF (1 entry) at 64 to 82, XResolution at 82,
// Make at 90 to 97; the block's other bytes are left as they were.
struct FixedLayout {
    Directory ifd0{Ifd::image}, exif{Ifd::exif};
    std::vector<Place> places{{&ifd0, 10}, {&exif, 64}};
    explicit FixedLayout(uint32_t make_at) {
        EXPECT_TRUE(ifd0.text(kMake, "Pelcam"));
        EXPECT_TRUE(ifd0.shorts(kOrientation, {3}));
        EXPECT_TRUE(ifd0.rationals(kXResolution, Type::rational, {{300, 1}}));
        EXPECT_TRUE(ifd0.place_value(kXResolution, 82));
        EXPECT_TRUE(ifd0.place_value(kMake, make_at));
        EXPECT_TRUE(ifd0.link(kExifPointer, &exif));
        EXPECT_TRUE(exif.shorts(kPhotographicSensitivity, {400}));
    }
    bool place(Bytes& block) {
        return place_structure(ifd0, ByteOrder{true}, places, block.data(), block.size());
    }
};

TEST(TiffDirectory, AFixedLayoutPutsEachPartWhereItIsTold) {
    FixedLayout layout(90);
    Bytes block(100, 0xEE);
    ASSERT_TRUE(layout.place(block));
    const Reader r{block, ByteOrder{true}};
    EXPECT_EQ(r.u32(4), 10u);
    EXPECT_EQ(block[8], 0xEE);  // between the header and IFD0: untouched
    EXPECT_EQ(r.u16(10), 4u);
    EXPECT_EQ(r.u32(r.entry(10, kMake) + 8), 90u);
    EXPECT_EQ(r.u32(r.entry(10, kXResolution) + 8), 82u);
    EXPECT_EQ(r.u16(r.entry(10, kOrientation) + 8), 3u);
    EXPECT_EQ(r.u32(r.entry(10, kExifPointer) + 8), 64u);
    EXPECT_EQ(r.next(10), 0u);
    EXPECT_EQ(r.u16(r.entry(64, kPhotographicSensitivity) + 8), 400u);
    EXPECT_EQ(r.u32(82), 300u);
    EXPECT_EQ(r.u32(86), 1u);
    EXPECT_EQ(std::string(block.begin() + 90, block.begin() + 97), std::string("Pelcam\0", 7));
    EXPECT_EQ(block[97], 0xEE);

    struct Case {
        uint32_t make_at;
        size_t size;
        const char* why;
    };
    const Case refused[] = {
        {60, 100, "over IFD0"},      {84, 100, "over XResolution"}, {91, 100, "odd"},
        {94, 100, "past the block"}, {0, 100, "no place"},
    };
    for (const Case& c : refused) {
        FixedLayout bad(c.make_at);
        Bytes other(c.size, 0);
        EXPECT_FALSE(bad.place(other)) << c.why;
    }
    FixedLayout unplaced(90);
    unplaced.places.pop_back();  // the EXIF directory has nowhere to go
    EXPECT_FALSE(unplaced.place(block));
    FixedLayout overlapping(90);
    overlapping.places[1].offset = 62;  // the EXIF directory over IFD0's next-directory offset
    EXPECT_FALSE(overlapping.place(block));
}

TEST(TiffDirectory, TheTagTableRefusesTypesAndCountsTheStandardsDoNotAllow) {
    struct Case {
        Ifd ifd;
        uint16_t tag;
        Type type;
        uint32_t count;
        bool accepted;
    };
    const Case cases[] = {
        {Ifd::image, kOrientation, Type::short_, 1, true},
        {Ifd::image, kOrientation, Type::long_, 1, false},
        {Ifd::image, kOrientation, Type::short_, 2, false},
        {Ifd::image, kImageWidth, Type::short_, 1, true},
        {Ifd::image, kImageWidth, Type::long_, 1, true},
        {Ifd::image, kImageWidth, Type::rational, 1, false},
        {Ifd::image, kMake, Type::ascii, 40, true},
        {Ifd::image, kMake, Type::byte, 40, false},
        {Ifd::image, kMake, Type::ascii, 0, false},
        {Ifd::image, kExifPointer, Type::ifd, 1, true},
        {Ifd::image, kExifPointer, Type::short_, 1, false},
        {Ifd::exif, kExposureTime, Type::rational, 1, true},
        {Ifd::exif, kExposureTime, Type::srational, 1, false},
        {Ifd::exif, kExposureBiasValue, Type::srational, 1, true},
        {Ifd::exif, kExifVersion, Type::undefined, 4, true},
        {Ifd::exif, kExifVersion, Type::undefined, 5, false},
        {Ifd::gps, kGpsLatitudeRef, Type::ascii, 2, true},
        {Ifd::gps, kGpsLatitudeRef, Type::ascii, 3, false},
        {Ifd::gps, kGpsLatitude, Type::rational, 3, true},
        {Ifd::gps, kGpsLatitude, Type::rational, 2, false},
        {Ifd::gps, kGpsDateStamp, Type::ascii, 12, false},
        {Ifd::image, kGpsLatitude, Type::rational, 3, false},  // a GPS number, not an image tag
        {Ifd::exif, kMake, Type::ascii, 4, false},             // an image tag, not an EXIF one
        {Ifd::image, 0xC000, Type::long_, 1, false},           // unknown here
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.tag) + " type " +
                                  std::to_string(static_cast<int>(c.type)) + " x" +
                                  std::to_string(c.count);
        EXPECT_EQ(tag_accepts(c.ifd, c.tag, c.type, c.count), c.accepted) << label;
        Directory d(c.ifd);
        const size_t units = (c.type == Type::rational || c.type == Type::srational ? 2 : 1);
        EXPECT_EQ(d.add(c.tag, c.type, c.count, std::vector<uint64_t>(units * c.count, 1)),
                  c.accepted)
            << label;
        EXPECT_EQ(d.size(), c.accepted ? 1u : 0u) << label;
    }
}

TEST(TiffDirectory, RefusesWhatWouldMakeABrokenStructure) {
    Directory d(Ifd::image), exif(Ifd::exif);
    ASSERT_TRUE(d.shorts(kOrientation, {1}));
    EXPECT_FALSE(d.shorts(kOrientation, {3}));               // a tag twice
    EXPECT_FALSE(d.add(kOrientation, Type::short_, 1, {}));  // values short of the count
    EXPECT_FALSE(d.bytes(kMake, Type::ascii, nullptr, 0));   // no value at all
    EXPECT_FALSE(d.link(kExifPointer, &d));                  // not an EXIF directory
    EXPECT_FALSE(d.link(kGpsPointer, &exif));                // nor a GPS one
    EXPECT_FALSE(exif.link(kExifPointer, &exif));            // not a tag of EXIF
    ASSERT_EQ(d.size(), 1u);
    Directory first(Ifd::image), second(Ifd::image);
    ASSERT_TRUE(first.shorts(kOrientation, {1}));
    first.chain(&second);
    second.chain(&first);  // a loop
    EXPECT_TRUE(write_structure(first, ByteOrder{true}).empty());
    Directory ifd1(Ifd::image);
    ASSERT_TRUE(d.link(kExifPointer, &exif));
    ASSERT_TRUE(ifd1.link(kExifPointer, &exif));  // one directory reached twice
    d.chain(&ifd1);
    EXPECT_TRUE(write_structure(d, ByteOrder{true}).empty());
    d.chain(nullptr);
    EXPECT_FALSE(write_structure(d, ByteOrder{true}).empty());
}

}  // namespace
