/*
 * Reads files of float triples through CymStream and checks which triples its ring of 4096 holds
 * after each advance. Every value in the file is its own index, so a slot's content tells which
 * triple it came from. The steps of the ring test build on each other, because the stream only
 * moves forward.
 */
#include "bounce/cym_stream.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace bounce {
namespace {

// Triple n is (3n, 3n + 1, 3n + 2). The extra bytes imitate a file cut inside a triple; the
// literal supplies eight at most, its closing zero included. The stream closes on return, so the
// data is written out before a caller opens the path.
std::filesystem::path write_triples(const std::string& name, std::size_t triples, std::size_t extra_bytes) {
    const auto path = test_support::scratch_path(name);
    std::vector<float> values(triples * 3);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    out.write("\1\2\3\4\5\6\7", static_cast<std::streamsize>(extra_bytes));
    return path;
}

TEST(CymStream, RingHoldsTheLast4096TriplesOldestFirst) {
    const auto path = write_triples("cym_stream_ring.f32", 5000, 5);
    auto stream = CymStream::open(path);
    ASSERT_TRUE(stream) << stream.error();
    // Zeros before anything is read; then the oldest slots stay zero.
    EXPECT_EQ((*stream)->snapshot()->at(0), 0.0f);
    (*stream)->advance_to(10);
    // Ten triples fill the last ten slots, 4086 to 4095. The newest is triple 9, whose third value
    // is 3 × 9 + 2 = 29.
    auto points = (*stream)->snapshot();
    EXPECT_EQ((*points)[3 * 4085], 0.0f);
    EXPECT_EQ((*points)[3 * 4086], 0.0f);  // triple 0 is (0, 1, 2)
    EXPECT_EQ((*points)[3 * 4086 + 1], 1.0f);
    EXPECT_EQ((*points)[3 * 4095 + 2], 29.0f);

    (*stream)->advance_to(4500);
    points = (*stream)->snapshot();
    EXPECT_EQ((*points)[0], 3.0f * 404);  // oldest kept: triple 404
    EXPECT_EQ((*points)[3 * 4095], 3.0f * 4499);
    // Past the end (and its cut triple) the last 4096 repeat.
    (*stream)->advance_to(1'000'000);
    // The five extra bytes do not count as a triple. The oldest one kept is 5000 − 4096 = 904.
    EXPECT_EQ((*stream)->triples_read(), 5000u);
    points = (*stream)->snapshot();
    EXPECT_EQ((*points)[0], 3.0f * 904);
    EXPECT_EQ((*points)[3 * 4095 + 2], 3.0f * 4999 + 2);
    (*stream)->advance_to(2'000'000);
    EXPECT_EQ(*(*stream)->snapshot(), *points);
    // Going back reads nothing.
    (*stream)->advance_to(3);
    EXPECT_EQ((*stream)->triples_read(), 5000u);
    std::filesystem::remove(path);
}

TEST(CymStream, MissingFileIsTheSystemsText) {
    const auto stream = CymStream::open(test_support::scratch_path("cym_stream_missing.f32"));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace bounce
