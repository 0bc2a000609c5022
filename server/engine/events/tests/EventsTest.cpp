/*
 * Checks the scene events and their handlers from end to end against one table of expectations.
 * Cases lists for each event its name, hash, effect class, a maker and the log lines its handler
 * should cause; World wires the real event manager and the real handlers to the fakes and runs one
 * event through the queue. The table's order is also the expected registration order, and some
 * tests pick a handler by its position in it. The remaining tests cover return values, special
 * flags and the freeing of mesh arrays.
 */
#include "server/engine/events/EventHandlers.h"
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/events/tests/EventTestFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace EventTesting;
using Corvane::Vector3f;
using Corvane::Vector4f;

namespace {

// The arrays belong to whichever mesh event receives the result, so each returned mesh must go to
// exactly one event.
HostMesh SmallMesh(int id)
{
    HostMesh mesh = EventPrimitiveMesh::Allocate(id, 3, 3, 3, 2);
    for (int i = 0; i < 2; ++i) {
        // Front and back ids differ in both partitions, giving [10/20 3] [11/21 3], so swapped
        // sides or swapped partitions would show in the log.
        mesh.partitions[i].frontMaterialId = 10 + i;
        mesh.partitions[i].backMaterialId = 20 + i;
        mesh.partitions[i].indexCount = 3;
        // Each partition needs an array of its own, because the event frees them one by one.
        mesh.partitions[i].indices = new int32_t[3]{0, 1, 2};
    }
    return mesh;
}

HostInstance Instance(int id, int mesh)
{
    HostInstance instance;
    instance.instanceId = id;
    instance.meshId = mesh;
    instance.materialId = 4;
    // The two flags together print as flags5 in the expected lines.
    instance.flags = HostInstance::kVisible | HostInstance::kCastsShadows;
    instance.layerColour = Vector3f(0.5f, 0.25f, 1.0f);
    // The one matrix element the fake world writes; it appears as t7.
    instance.transform.m[3][0] = 7.0f;
    return instance;
}

HostMaterial Material(int id)
{
    HostMaterial material;
    material.materialId = id;
    material.name = "Brick";
    material.kind = HostMaterial::kColourisedTexture;
    // The log shows the red of this colour and the green of the second one, hence the distinct 0.5
    // and 0.75.
    material.colour = Corvane::Color4f(0.5f, 0.1f, 0.2f, 1.0f);
    material.texturePath = "/tmp/brick.png";
    material.secondColour = Corvane::Color4f(0.0f, 0.75f, 0.0f, 1.0f);
    material.scaleU = 2.0f;
    material.scaleV = 3.0f;
    return material;
}

// A fixed date, so that the event and the expected line, which call this separately, arrive at the
// same number.
Corvane::Date SomeDate()
{
    Corvane::Date date;
    date.Set(2451545, 12.0f, 0.0f, 0.0f, 0.0f);
    return date;
}

// One row of the table. The effect class is written as a plain number (0 no image change, 1
// immediate, 2 geometry), so a renumbered enum would fail the test as well.
struct EventCase
{
    const char* text;
    uint32_t hash; // FNV-1a of the text, worked out apart from the code
    int effectClass;
    bool coalescable;
    // Makes a new event on each call: the test needs one to look at and another that the event
    // manager takes over and deletes.
    std::function<IEvent*()> make;
    // What reaching the event's handler does, in order.
    std::vector<std::string> effect;
};

// Keep the rows in registration order. The registration test compares them by index, and other
// tests use the positions 3 (save image), 5 (field of view) and 24 (remove primitive). The table
// is built on the first call and shared after that.
const std::vector<EventCase>& Cases()
{
    // Nine different numbers, so that exchanged vectors or components change the logged line. The
    // lambdas that use them capture by value, since they run long after these locals are gone.
    const Vector3f a(1, 2, 3), b(4, 5, 6), c(7, 8, 9);
    static const std::vector<EventCase> cases = {
        {"EventSyncBegin", 0xa5e94bed, 1, false, [] { return new EventSyncBegin(); }, {"OnSyncBegin"}},
        {"EventSyncEnd", 0x5050e83d, 0, false, [] { return new EventSyncEnd(); }, {"OnSyncEnd"}},
        {"EventResumeRenderer", 0x6b0cbf93, 1, false, [] { return new EventResumeRenderer(); }, {"ResumeRenderer"}},
        {"EventSaveImage", 0x4e62817f, 0, false, [] { return new EventSaveImage("/tmp/a.png", 1, 1); },
         {"SaveImage /tmp/a.png 1 alpha"}},
        {"EventUpdateCameraPosAndOrientation", 0xe0d4eafc, 1, false,
         [=] { return new EventUpdateCameraPosAndOrientation(a, b, c); },
         {"SetCameraPosAndOrientation (1,2,3)(4,5,6)(7,8,9)"}},
        {"EventUpdateCameraFOV", 0x12ec2514, 1, false, [] { return new EventUpdateCameraFOV(0.5f, 1); },
         {"SetCameraFieldOfView 0.5"}},
        {"EventUpdateCameraFormat", 0xfcc25b4a, 1, false,
         [] { return new EventUpdateCameraFormat(0, 1.0f, 2.0f, 3.0f, 12.5f); }, {"SetCameraFormat 0 1 2 3 12.5"}},
        {"EventUpdateCameraImagePlane", 0x13b9b2c4, 1, false,
         [] { return new EventUpdateCameraImagePlane(0.25f, -0.5f, 2.0f); }, {"SetCameraImagePlane 0.25 -0.5 2"}},
        {"EventUpdateCameraFStop", 0xeb09fda1, 1, false, [] { return new EventUpdateCameraFStop(5.6f); },
         {"RememberCameraFStop 5.6", "SetCameraFStop 5.6"}},
        {"EventUpdateCameraDOFEnable", 0x24bb93cd, 1, false, [] { return new EventUpdateCameraDOFEnable(1); },
         {"RememberCameraDOFEnable 1", "SetCameraDOFEnable 1"}},
        {"EventUpdateCameraFocusPoint", 0xf56879b3, 1, false,
         [] { return new EventUpdateCameraFocusPoint(0.25f, 0.75f, true); }, {"ApplyFocusPoint 0.25 0.75 1"}},
        {"EventUpdateExposureRegion", 0xdc026c9f, 0, false, [] { return new EventUpdateExposureRegion(0.5f, 1.5f); },
         {"ApplyExposureRegion 0.5 1.5"}},
        {"EventNewPrimitiveMesh", 0x1e3de939, 2, false, [] { return new EventNewPrimitiveMesh(SmallMesh(3)); },
         {"NewPrimitiveMesh 3 p3 n3 uv3 parts2 [10/20 3] [11/21 3]"}},
        {"EventUpdatePrimitiveMesh", 0x4e4cf496, 2, false, [] { return new EventUpdatePrimitiveMesh(SmallMesh(4)); },
         {"UpdatePrimitiveMesh 4 p3 n3 uv3 parts2 [10/20 3] [11/21 3]"}},
        {"EventNewPrimitiveInstance", 0xdc582c2f, 2, false,
         [] { return new EventNewPrimitiveInstance(Instance(8, 3)); },
         {"NewPrimitiveInstance 8 mesh3 mat4 flags5 (0.5,0.25,1) t7"}},
        {"EventUpdatePrimitiveInstance", 0xfdccedd0, 2, false,
         [] { return new EventUpdatePrimitiveInstance(Instance(9, 3)); },
         {"UpdatePrimitiveInstance 9 mesh3 mat4 flags5 (0.5,0.25,1) t7"}},
        {"EventPhysicalSkySetLocation", 0xb3143f12, 1, false,
         [] { return new EventPhysicalSkySetLocation(51.5f, -0.125f); }, {"SetLocation 51.5 -0.125"}},
        {"EventPhysicalSkySetDate", 0xb1a19185, 1, false, [] { return new EventPhysicalSkySetDate(SomeDate()); },
         {"SetDate " + std::to_string(SomeDate().GetJulianDate())}},
        {"EventPhysicalSkySetSunDirection", 0x39372d72, 1, false,
         [=] { return new EventPhysicalSkySetSunDirection(a); }, {"SetSunDirection (1,2,3)"}},
        {"EventFog", 0xe8c53681, 1, false, [=] { return new EventFog(1, 10.0f, 100.0f, b); },
         {"SetFog 1 10 100 (4,5,6)"}},
        {"EventUpdateDefaultMaterial", 0xbc5020ca, 1, false, [=] { return new EventUpdateDefaultMaterial(a, c); },
         {"SetDefaultMaterials (1,2,3)(7,8,9)"}},
        {"EventNewMaterial", 0x5e5ac146, 1, false, [] { return new EventNewMaterial(Material(6)); },
         {"NewMaterial 6 Brick kind2 0.5 /tmp/brick.png 0.75 2x3"}},
        {"EventUpdateMaterial", 0x2d3f87b3, 1, false, [] { return new EventUpdateMaterial(Material(7)); },
         {"UpdateMaterial 7 Brick kind2 0.5 /tmp/brick.png 0.75 2x3"}},
        {"EventSetRenderSize", 0x8564ddc4, 1, true, [] { return new EventSetRenderSize(800, 600); },
         {"SetRenderSize 800x600"}},
        {"EventRemovePrimitive", 0xe84a5d10, 2, false, [] { return new EventRemovePrimitive(3); },
         {"RemovePrimitive 3"}},
        {"EventRemovePrimitiveInstance", 0xdadc09eb, 2, false, [] { return new EventRemovePrimitiveInstance(8); },
         {"RemovePrimitiveInstance 8"}},
        {"EventRemoveMaterial", 0x3203391a, 1, false, [] { return new EventRemoveMaterial(6); }, {"RemoveMaterial 6"}},
        {"EventUpdateSectionPlane", 0xe843a481, 1, false,
         [] { return new EventUpdateSectionPlane(1, Vector4f(0, 0, 1, -2), -2); }, {"UpdateSectionPlane 1 0,0,1,-2"}},
        {"EventUpdateRenderingOptions", 0x68362ad0, 1, false,
         [] { return new EventUpdateRenderingOptions(true, false, true); }, {"UpdateRenderingOptions 101"}},
    };
    return cases;
}

// Records the registrations instead of keeping them.
class RegistrationLog : public IMgrEvents
{
public:
    bool Init(IPrismhost*) override { return true; }
    // Stores the event's name and the handler's class name side by side, so equal indexes belong
    // to one registration.
    bool RegisterHandler(IEventHandler* handler, const EventName& name) override
    {
        names.push_back(name.text);
        handlers.push_back(handler->GetName());
        return true;
    }
    // Answers that the event was not taken, so it would stay the caller's.
    bool PostEvent(IEvent*) override { return false; }
    bool ProcessEvents(bool&, bool&) override { return true; }
    std::vector<std::string> names, handlers;
};

// The log is declared first because the fakes keep references to it, and the world precedes the
// translator that points to it. Members are destroyed in reverse, so the log goes last.
struct World
{
    Log log;
    FakeServer server{log};
    FakeWorld world{log};
    FakeTranslator translator{log, &world};
    // The wait returns at once; with the default one, each geometry event in the table would sleep
    // through a whole quiet period.
    MgrEvents events{[](int) { return true; }};
    std::vector<std::unique_ptr<IEventHandler>> handlers;

    World()
    {
        events.Init(&server);
        // The handlers are owned by this vector while the event manager keeps bare pointers, so no
        // event may be processed after the vector is gone.
        EXPECT_TRUE(RegisterEventHandlers(&events, &server, &translator, handlers));
    }
    // Queued while the renderer is stopped, applied by the render thread's cycle.
    std::vector<std::string> Apply(IEvent* event)
    {
        // Drops lines left by earlier calls, so that the result holds just what this event caused.
        log.Take();
        // From here the event manager owns the event. The quiet period has to be on, as it is by
        // default: with it off, posting an image change to a stopped renderer would log
        // RequireRestart ahead of the handler's line.
        EXPECT_TRUE(events.PostEvent(event));
        bool applied = false, restart = false;
        // A geometry event makes this go round twice: the first pass applies it, the second finds
        // the queue empty and returns.
        events.ProcessEvents(applied, restart);
        return log.Take();
    }
};

}

TEST(SceneEvents, EveryEventCarriesItsNameClassAndReachesItsTarget)
{
    World w;
    for (const EventCase& c : Cases()) {
        SCOPED_TRACE(c.text);
        // Looked at but not posted, so the test deletes it itself; the posted one may not be
        // touched afterwards.
        std::unique_ptr<IEvent> probe(c.make());
        EXPECT_STREQ(probe->GetName().text, c.text);
        EXPECT_EQ(probe->GetName().hash, c.hash);
        EXPECT_EQ(probe->GetEffectClass(), c.effectClass);
        EXPECT_EQ(probe->IsCoalescable(), c.coalescable);
        EXPECT_EQ(w.Apply(c.make()), c.effect);
    }
    // Pins the table's size, so a row that is dropped or added by accident is noticed.
    EXPECT_EQ(Cases().size(), 29u);
}

TEST(SceneEvents, HandlersAreRegisteredInSessionOrderWithTheirClassNames)
{
    Log log;
    FakeServer server(log);
    FakeWorld world(log);
    FakeTranslator translator(log, &world);
    RegistrationLog registry;
    std::vector<std::unique_ptr<IEventHandler>> handlers;
    ASSERT_TRUE(RegisterEventHandlers(&registry, &server, &translator, handlers));
    // An assertion that stops the test, because the loop below indexes the recorded names by the
    // table's size.
    ASSERT_EQ(registry.names.size(), Cases().size());
    for (size_t i = 0; i < Cases().size(); ++i) {
        EXPECT_EQ(registry.names[i], Cases()[i].text);
        // Cutting off the five letters of "Event" gives the handler's name: "EventFog" leaves
        // "Fog", which makes "EventHandlerFog".
        EXPECT_EQ(registry.handlers[i], "EventHandler" + registry.names[i].substr(5));
    }
    // Without an event manager there is nowhere to register, and the call must say so.
    EXPECT_FALSE(RegisterEventHandlers(nullptr, &server, &translator, handlers));
}

TEST(SceneEvents, FocusPointClassFollowsItsImmediateFlag)
{
    EXPECT_EQ(EventUpdateCameraFocusPoint(0.1f, 0.2f, true).GetEffectClass(), IEvent::kImmediate);
    // Without the flag the event belongs to the class that an idle renderer applies at once,
    // without starting a frame. It still has to reach the translator, as checked below.
    EXPECT_EQ(EventUpdateCameraFocusPoint(0.1f, 0.2f, false).GetEffectClass(), IEvent::kNoImageChange);
    World w;
    EXPECT_EQ(w.Apply(new EventUpdateCameraFocusPoint(0.1f, 0.2f, false)),
              std::vector<std::string>{"ApplyFocusPoint 0.1 0.2 0"});
}

TEST(SceneEvents, FieldOfViewByKind)
{
    World w;
    EXPECT_EQ(w.Apply(new EventUpdateCameraFOV(0.75f, EventUpdateCameraFOV::kByAspect)),
              std::vector<std::string>{"SetCameraFieldOfViewByAspect 0.75"});
    EXPECT_TRUE(w.Apply(new EventUpdateCameraFOV(0.75f, 2)).empty()) << "an unknown kind changes nothing";
    EventUpdateCameraFOV unknown(0.75f, 2);
    // Called directly, because ProcessEvents does not hand the handler's answer back. Position 5
    // is the field-of-view handler.
    EXPECT_FALSE(w.handlers[5]->Handle(&unknown));
}

TEST(SceneEvents, HandlersAnswerTheTargetsResult)
{
    World w;
    w.world.result = false;
    // On the stack, since handlers called directly do not delete the event; posting it would.
    EventRemovePrimitive remove(99);
    EXPECT_FALSE(w.handlers[24]->Handle(&remove));
    w.world.result = true;
    // The same event again: handling it once must not have changed it.
    EXPECT_TRUE(w.handlers[24]->Handle(&remove));
    w.server.saveStatus = 5;
    EventSaveImage save("/tmp/x.jpg", 2, 0);
    EXPECT_FALSE(w.handlers[3]->Handle(&save)) << "a failed save is a failed handling";
    // Outside a render session there is no world to change.
    w.translator.world = nullptr;
    // The handler has to ask the translator for the world at each call; a pointer kept from set-up
    // would still answer true here.
    EXPECT_FALSE(w.handlers[24]->Handle(&remove));
}

// Run under AddressSanitizer: a leaked or doubly freed array fails the run.
TEST(SceneEvents, MeshEventsFreeEveryArray)
{
    // Deleted without having been posted, so no handler had a chance to take the arrays and the
    // event must free them all.
    delete new EventNewPrimitiveMesh(SmallMesh(1));
    delete new EventUpdatePrimitiveMesh(SmallMesh(2));
    // Counts of zero must give null pointers, and an event holding such a mesh must still be
    // deletable.
    HostMesh empty = EventPrimitiveMesh::Allocate(5, 0, 0, 0, 0);
    EXPECT_EQ(empty.positions, nullptr);
    EXPECT_EQ(empty.partitions, nullptr);
    delete new EventNewPrimitiveMesh(empty);
    // A partition the parser left without indices.
    HostMesh partial = EventPrimitiveMesh::Allocate(6, 1, 1, 1, 2);
    // Just the first of the two partitions gets indices; the second stays as Allocate left it, and
    // the event's destructor has to cope with both.
    partial.partitions[0].indices = new int32_t[1]{0};
    delete new EventUpdatePrimitiveMesh(partial);
}
