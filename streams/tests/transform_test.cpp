/*
 * Checks how chained stages hand down their format, forward requests and release one another, and
 * how worker threads answer kicks. Probe stages write into a log vector owned by the test, so the
 * order of its entries shows the order of calls. With Doubler, a test writes input, calls Kick,
 * then WaitDone, and only then reads output.
 */
#include "streams/transform.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A stage that records what reaches it.
class Probe : public Bfx::Transform {
public:
    Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    ~Probe() override {
        if (log_) log_->push_back("release " + name_);
    }
    int Read(float*, int) override { return 0; }
    int PassUp(Bfx::Transform* stage, int flag) override {
        if (log_) log_->push_back("passup " + name_);
        return Transform::PassUp(stage, flag);
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

class Head : public Probe {
public:
    Head(int channels, int rate, int property, std::vector<std::string>* log) : Probe("head", log) {
        channels_ = channels;
        rate_ = rate;
        property_ = property;
    }
    // Adds 1000 so that a forwarded answer, 5 giving 1005, cannot be taken for the 0 of a stage
    // that answers for itself.
    int PassUp(Bfx::Transform* stage, int flag) override {
        return stage == this ? 0 : flag + 1000; // the head answers for the chain
    }
};

} // namespace

TEST(Transform, NewStageDefaultsAndSourceHandsDownItsFormat) {
    Probe stage("s", nullptr);
    EXPECT_EQ(stage.Channels(), 2);
    EXPECT_EQ(stage.Rate(), 44100);
    EXPECT_EQ(stage.Property(), -1);
    EXPECT_FALSE(stage.Seek(1.0));
    EXPECT_EQ(stage.Length(), 0.0L);

    Head head(6, 96000, 7, nullptr);
    EXPECT_TRUE(stage.SetSource(&head));
    EXPECT_EQ(stage.Channels(), 6);
    EXPECT_EQ(stage.Rate(), 96000);
    EXPECT_EQ(stage.Property(), 7);
    // Setting no source keeps what the last one handed down.
    EXPECT_TRUE(stage.SetSource(nullptr));
    EXPECT_EQ(stage.Source(), nullptr);
    EXPECT_EQ(stage.Channels(), 6);
    EXPECT_EQ(stage.Rate(), 96000);
}

TEST(Transform, PassUpAnswersForItselfWithoutAskingTheSource) {
    // Declared before the stages, because their destructors still write to it.
    std::vector<std::string> log;
    Head head(2, 44100, -1, &log);
    Probe middle("middle", &log);
    middle.SetSource(&head);
    EXPECT_EQ(middle.PassUp(&middle, 5), 0);
    EXPECT_EQ(log, std::vector<std::string>{"passup middle"});
    EXPECT_EQ(middle.PassUp(nullptr, 5), 1005); // forwarded, flag unchanged
}

TEST(Transform, ReleaseChainReleasesEveryStageTailLast) {
    std::vector<std::string> log;
    auto* head = new Head(2, 44100, -1, &log);
    auto* middle = new Probe("middle", &log);
    auto* tail = new Probe("tail", &log);
    middle->SetSource(head);
    tail->SetSource(middle);
    { Bfx::ChainPtr chain(tail); }
    // The tail's call recurses up to the head before anything is deleted, so the entries run from
    // the head down.
    EXPECT_EQ(log, (std::vector<std::string>{"release head", "release middle", "release tail"}));
}

TEST(TransformBuffer, HoldsZeroed32768FramesPerChannel) {
    TransformBuffer buffer(8);
    ASSERT_EQ(buffer.Size(), 8u * 32768u);
    // 977 is 8 x 122 + 1, so with interleaved frames each check lands on the next channel.
    for (size_t i = 0; i < buffer.Size(); i += 977)
        EXPECT_EQ(buffer[i], 0.0f);
}

namespace {

class Doubler : public TransformThread {
public:
    // Stops here, while output and cleanups still exist for a worker that may be running Work or
    // Cleanup.
    ~Doubler() override { Stop(); }
    int input = 0, output = 0;
    std::atomic<int> cleanups{0};
    bool throwNext = false;

protected:
    void Work() override {
        if (throwNext) throw std::runtime_error("work failed");
        output = 2 * input;
    }
    void Cleanup() override { ++cleanups; }
};

} // namespace

TEST(TransformThread, ThreadsKickedTogetherEachDoTheirUnit) {
    std::vector<std::unique_ptr<Doubler>> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(std::make_unique<Doubler>());
    for (int round = 1; round <= 50; ++round) {
        for (int i = 0; i < 4; ++i) {
            // Each thread and round gets its own number: round 3, thread 2 has 32 and expects 64,
            // so a result left from round 2 (44) fails.
            threads[i]->input = round * 10 + i;
            threads[i]->Kick();
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(threads[i]->WaitDone());
            ASSERT_EQ(threads[i]->output, 2 * (round * 10 + i));
        }
    }
}

TEST(TransformThread, WorkThatThrowsFailsThisAndEveryLaterWait) {
    Doubler thread;
    thread.throwNext = true;
    thread.Kick();
    EXPECT_FALSE(thread.WaitDone());
    EXPECT_TRUE(thread.Failed());
    // The loop has ended: further kicks do no work and waits return at once.
    thread.throwNext = false;
    thread.input = 4;
    thread.Kick();
    EXPECT_FALSE(thread.WaitDone());
    EXPECT_FALSE(thread.WaitDone());
    // Work threw before its assignment and did not run again, or output would be 8.
    EXPECT_EQ(thread.output, 0);
    // The failure is signalled before Cleanup runs, so the count is read only after the worker has
    // ended.
    thread.Stop();
    EXPECT_EQ(thread.cleanups.load(), 1);
}

TEST(TransformThread, DestroyingAnIdleThreadEndsIt) {
    auto thread = std::make_unique<Doubler>();
    // Launch without a kick leaves the worker waiting on start_; OnTerminate sets that event so
    // the join can finish.
    ASSERT_TRUE(thread->Launch());
    thread.reset(); // terminates, wakes and joins without a kick
    SUCCEED();
}
