/*
 * Pins the event name table to the hash function that is meant to produce its values, and the text
 * conversions to their results for bad, empty and null input.
 */
#include "server/engine/PrismhostConstants.h"
#include "server/engine/StringConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(EventNames, AreTheirTextsFnv1aHashes)
{
    // Known FNV-1a values: the offset basis for the empty text, and "a".
    EXPECT_EQ(HashEventName(""), 2166136261u);
    EXPECT_EQ(HashEventName("a"), 0xe40c292cu);
    // Bytes as they stand: no case folding, high bytes unsigned.
    EXPECT_NE(HashEventName("EventFog"), HashEventName("eventfog"));
    // One round for the byte 0xff: XOR into the basis, then multiply by the prime. A sign-extended
    // char would XOR in 0xffffffff and give another hash.
    EXPECT_EQ(HashEventName("\xff"), (2166136261u ^ 0xffu) * 16777619u);
    // Equal hashes collapse in the set, so its size of 29 below also rules out collisions.
    std::set<uint32_t> hashes;
    for (const EventName& name : kEventNames) {
        EXPECT_EQ(name.hash, HashEventName(name.text)) << name.text;
        EXPECT_EQ(std::strncmp(name.text, "Event", 5), 0) << name.text;
        hashes.insert(name.hash);
    }
    EXPECT_EQ(hashes.size(), 29u);
    EXPECT_STREQ(kEventNames[0].text, "EventFog");
    EXPECT_STREQ(kEventNames[28].text, "EventUpdateSectionPlane");
    EXPECT_STREQ(kEventNameObserver.text, "*");
}

TEST(StringConversion, InvalidUtf8GivesNothing)
{
    // The literal is split before "e" because a hex escape would otherwise take that letter as a
    // further digit.
    EXPECT_EQ(StringToWString("Gr\xc3\xbc\xc3\x9f" "e"), L"Gr\u00fc\u00dfe");
    EXPECT_EQ(StringToWString("bad \xff byte"), L"");
    EXPECT_EQ(StringToWString(""), L"");
    EXPECT_EQ(CStringToWString(nullptr), L"");
    EXPECT_EQ(WStringToUtf8(nullptr), "");
    EXPECT_EQ(WStringToUtf8(L"Gr\u00fc\u00dfe"), "Gr\xc3\xbc\xc3\x9f" "e");
}

}
