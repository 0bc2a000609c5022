/*
 * Exercises MgrOutputs through a recorder that is registered as its add and remove listener and
 * also serves as a visitor. Each callback appends a line of text to one shared event list, so a
 * test can compare the exact order and number of notifications. The recorder's answer field is
 * handed back to the registry, which lets a test see how a refusal affects the result of a release
 * or a visit. Attachment indices are checked separately, since they outlast the outputs they are
 * named after.
 */
#include "effects/shaders/MgrOutputs.h"

#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// Records what the registry tells, answering a chosen value.
struct OutputRecorder
{
    bool OnAdd(TypeSpecifier type, const std::string& name)
    {
        // The type is logged as its number, so adding a kType_Vec3 output named o_color gives "add
        // 5 o_color".
        events.push_back("add " + std::to_string(type) + " " + name);
        return answer;
    }
    bool OnRemove(const std::string& name)
    {
        events.push_back("remove " + name);
        return answer;
    }
    bool OnVisit(TypeSpecifier type, const std::string& name)
    {
        events.push_back("visit " + std::to_string(type) + " " + name);
        // The answer is saved before being reset, so a false set by a test is returned for one
        // visit and later visits get true. OnAdd and OnRemove leave the answer as it is.
        const bool answered = answer;
        answer = true;
        return answered;
    }
    std::vector<std::string> events;
    bool answer = true;
};

class MgrOutputsTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        MgrOutputs::ListenerAddOutput add(&recorder, &OutputRecorder::OnAdd);
        MgrOutputs::ListenerRemoveOutput remove(&recorder, &OutputRecorder::OnRemove);
        outputs.AddListenerAddOutput(add);
        outputs.AddListenerRemoveOutput(remove);
    }

    MgrOutputs outputs;
    OutputRecorder recorder;
};

TEST_F(MgrOutputsTest, OutputsAreCountedAndAnnouncedOnceEachWay)
{
    EXPECT_TRUE(outputs.AcquireOutput(kType_Vec3, "o_color"));
    EXPECT_TRUE(outputs.AcquireOutput(kType_Vec3, "o_color"));
    EXPECT_TRUE(outputs.ReleaseOutput("o_color"));
    EXPECT_TRUE(outputs.HasOutput("o_color"));
    // Two acquires and one release leave a count of one, so only the first acquire has been
    // announced.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"add 5 o_color"}));
    EXPECT_TRUE(outputs.ReleaseOutput("o_color"));
    EXPECT_FALSE(outputs.HasOutput("o_color"));
    EXPECT_EQ(outputs.GetCountOutputs(), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"add 5 o_color", "remove o_color"}));
    // Not held: nothing to do, nothing told.
    EXPECT_TRUE(outputs.ReleaseOutput("o_color"));
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(MgrOutputsTest, AnOutputHeldWithAnotherTypeRefusesAndKeepsItsCount)
{
    outputs.AcquireOutput(kType_Vec3, "o_color");
    // Dropping earlier console lines lets the check below match only what the refused acquire
    // prints.
    ClearLines();
    EXPECT_FALSE(outputs.AcquireOutput(kType_Vec4, "o_color"));
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Graph::AcquireOutput Type Collision\n"}));
    // One release still removes it: the refused acquire did not count.
    outputs.ReleaseOutput("o_color");
    EXPECT_FALSE(outputs.HasOutput("o_color"));
}

TEST_F(MgrOutputsTest, ARemoveListenerThatAnswersFalseMakesTheReleaseAnswerFalse)
{
    outputs.AcquireOutput(kType_Float, "o_depth");
    // Set after the acquire, so the add listener still answered true and only the removal is
    // refused. The output goes away regardless; the listener's answer changes just the return
    // value.
    recorder.answer = false;
    EXPECT_FALSE(outputs.ReleaseOutput("o_depth"));
    EXPECT_FALSE(outputs.HasOutput("o_depth"));
}

TEST_F(MgrOutputsTest, VisitSeesEveryOutputInNameOrderWhateverTheAnswers)
{
    outputs.AcquireOutput(kType_Vec3, "o_normal");
    outputs.AcquireOutput(kType_Vec3, "o_albedo");
    outputs.AcquireOutput(kType_Float, "o_depth");
    // The three acquires logged add events, which would otherwise precede the visits.
    recorder.events.clear();
    recorder.answer = false; // only for the first visit
    MgrOutputs::VisitorOutput visit(&recorder, &OutputRecorder::OnVisit);
    // One false makes the whole result false, yet the remaining outputs are still visited.
    EXPECT_FALSE(outputs.VisitOutputs(visit));
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"visit 5 o_albedo", "visit 1 o_depth", "visit 5 o_normal"}));
    // The first visit reset the answer to true, so this second pass succeeds throughout.
    EXPECT_TRUE(outputs.VisitOutputs(visit));
}

TEST_F(MgrOutputsTest, AttachmentIndicesLiveApartFromTheOutputs)
{
    // Starting from -1 proves that the call writes the default 15 for an unknown name and still
    // returns true.
    int index = -1;
    EXPECT_TRUE(outputs.GetOutputAttachmentIndex(index, "o_normal"));
    EXPECT_EQ(index, MgrOutputs::kNoAttachmentIndex);
    EXPECT_EQ(index, 15);

    outputs.AcquireOutput(kType_Vec3, "o_normal");
    EXPECT_TRUE(outputs.SetOutputAttachmentIndex("o_normal", 3));
    outputs.ReleaseOutput("o_normal");
    EXPECT_TRUE(outputs.GetOutputAttachmentIndex(index, "o_normal"));
    EXPECT_EQ(index, 3);

    // An index may be set for a name nobody holds, and replaced.
    EXPECT_TRUE(outputs.SetOutputAttachmentIndex("o_later", 1));
    EXPECT_TRUE(outputs.SetOutputAttachmentIndex("o_later", 2));
    outputs.GetOutputAttachmentIndex(index, "o_later");
    EXPECT_EQ(index, 2);

    EXPECT_TRUE(outputs.ClearOutputAttachmentIndex("o_later"));
    // A second clear finds no entry and answers false, unlike releasing an output that is not
    // held.
    EXPECT_FALSE(outputs.ClearOutputAttachmentIndex("o_later"));
    outputs.GetOutputAttachmentIndex(index, "o_later");
    EXPECT_EQ(index, 15);
}

TEST_F(MgrOutputsTest, ShutdownForgetsListenersButKeepsOutputsAndIndices)
{
    outputs.AcquireOutput(kType_Vec3, "o_color");
    outputs.SetOutputAttachmentIndex("o_color", 0);
    EXPECT_TRUE(outputs.Shutdown());
    // Removes the add event from before the shutdown, so the final check covers only the release
    // and acquire that follow.
    recorder.events.clear();
    EXPECT_TRUE(outputs.HasOutput("o_color"));
    int index = -1;
    outputs.GetOutputAttachmentIndex(index, "o_color");
    EXPECT_EQ(index, 0);
    outputs.ReleaseOutput("o_color");
    outputs.AcquireOutput(kType_Vec3, "o_new");
    EXPECT_TRUE(recorder.events.empty());
}

}
}
