// The box queue on one thread: exact capacity, a refused box stays with its
// owner, oldest first across many wraps of the positions.
#include "audio/dsp/bounded_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <random>
#include <string>

namespace audio::dsp {
namespace {

template <std::size_t N>
void expect_exact_capacity(const std::string& name) {
    BoundedQueue<std::unique_ptr<int>, N> q;
    for (std::size_t i = 0; i < N; ++i) {
        ASSERT_TRUE(q.push(std::make_unique<int>(static_cast<int>(i)))) << name << ": push " << i;
    }
    auto refused = std::make_unique<int>(-1);
    const int* const refused_at = refused.get();
    EXPECT_FALSE(q.push(std::move(refused))) << name << ": one past the capacity";
    EXPECT_EQ(refused.get(), refused_at) << name << ": the refused box must stay with the caller";

    for (std::size_t i = 0; i < N; ++i) {
        auto v = q.pop();
        ASSERT_TRUE(v.has_value() && *v != nullptr) << name << ": pop " << i;
        EXPECT_EQ(**v, static_cast<int>(i)) << name << ": oldest first";
    }
    EXPECT_FALSE(q.pop().has_value()) << name << ": drained";
    // Room again after draining, and the refused box is taken this time.
    EXPECT_TRUE(q.push(std::move(refused))) << name;
    EXPECT_EQ(refused, nullptr) << name << ": an accepted box belongs to the queue";
}

TEST(BoundedQueue, HoldsExactlyItsCapacityAndHandsBackTheBoxItRefuses) {
    expect_exact_capacity<2>("capacity 2");
    expect_exact_capacity<8>("capacity 8");
    expect_exact_capacity<16>("capacity 16");
    expect_exact_capacity<32>("capacity 32");
}

TEST(BoundedQueue, EmptyQueueGivesNothing) {
    BoundedQueue<std::unique_ptr<int>, 8> q;
    EXPECT_FALSE(q.pop().has_value());
    ASSERT_TRUE(q.push(std::make_unique<int>(7)));
    ASSERT_TRUE(q.pop().has_value());
    EXPECT_FALSE(q.pop().has_value());
}

TEST(BoundedQueue, KeepsOrderAndCountThroughRandomFillLevelsAcrossManyWraps) {
    // A model queue says what must come out; any fill level from empty to full
    // is visited, with positions wrapping thousands of times.
    BoundedQueue<std::unique_ptr<int>, 8> q;
    std::deque<int> model;
    std::mt19937 rng(20240611);
    int next = 0;
    for (int step = 0; step < 100'000; ++step) {
        if (rng() % 2 == 0) {
            const bool accepted = q.push(std::make_unique<int>(next));
            ASSERT_EQ(accepted, model.size() < 8) << "step " << step << " with " << model.size() << " waiting";
            if (accepted) model.push_back(next);
            ++next;
        } else {
            auto v = q.pop();
            ASSERT_EQ(v.has_value(), !model.empty()) << "step " << step;
            if (!v) continue;
            ASSERT_NE(*v, nullptr) << "step " << step;
            ASSERT_EQ(**v, model.front()) << "step " << step;
            model.pop_front();
        }
    }
}

}  // namespace
}  // namespace audio::dsp
