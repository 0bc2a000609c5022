/*
 * Tests how the world storage hands out identifiers, owns entities and reports changes. Typed
 * tests run the same checks on seven entity kinds through tables of member pointers, and plain
 * tests use meshes for the behaviour the kinds share. Entities write their names to a list when
 * deleted, and recorders, listeners and visitors note what the storage shows them, so order and
 * ownership can be compared with expected lists. An entity belongs to the storage from a
 * successful add until it is removed; after that the test must delete it. The last tests check the
 * order of deletion at shutdown and in the destructor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entities/CameraInstance.h"
#include "entities/MeshPrimitive.h"
#include "entities/WorldStorageBase.h"
#include "entities/tests/FakeMaterial.h"
#include "entities/tests/MockCamera.h"
#include "entities/tests/MockPrimitiveInstance.h"

namespace Corvane::Entities {
namespace {

using fastdelegate::FastDelegate1;

// A class of each kind that can be made; the storage calls nothing but the EntityBase part.
template <class T>
struct Concrete
{
    using type = T;
};
// Five kinds name a class to build on here; ILight and ILightInstance have no specialisation, so
// the primary template makes them their own base.
template <>
struct Concrete<IMeshPrimitive>
{
    using type = MeshPrimitive;
};
template <>
struct Concrete<IPrimitiveInstance>
{
    using type = Testing::MockPrimitiveInstance;
};
template <>
struct Concrete<ICamera>
{
    using type = Testing::MockCamera;
};
template <>
struct Concrete<ICameraInstance>
{
    using type = CameraInstance;
};
template <>
struct Concrete<IMaterial>
{
    using type = Testing::FakeMaterial;
};

// Records its deletion (by name) so tests can check who deleted what, and in which order.
template <class T>
class TestEntity : public Concrete<T>::type
{
public:
    // A null list means the deletion goes unrecorded, which suits entities on the stack. A list
    // that is given must outlive the entity.
    TestEntity(std::string name, std::vector<std::string>* deleted) : _name(std::move(name)), _deleted(deleted) {}
    // Overrides the base destructor, so a delete through an interface pointer, as the storage
    // holds it, still records the name.
    ~TestEntity() override
    {
        if (_deleted)
            _deleted->push_back(_name);
    }
    const std::string& Name() const { return _name; }

private:
    std::string _name;
    std::vector<std::string>* _deleted;
};

// One kind's operations as member pointers, so one typed test drives all seven kinds and catches
// a kind wired to another kind's table or listeners.
template <class T>
struct Kind;

// Defined just for the include below, which expands it for each kind it lists. K is pasted into
// the method names, with an s added for the plural ones, while the iterator's name comes as an
// argument of its own. The table argument is not used here. The pointers name interface methods,
// so calls through them still reach a derived class's overrides.
#define CORVANE_WORLD_STORAGE_KIND(K, T, IteratorName, table)                                      \
    template <>                                                                                    \
    struct Kind<T>                                                                                 \
    {                                                                                              \
        static constexpr auto Add = &IWorldStorage::Add##K;                                        \
        static constexpr auto Remove = &IWorldStorage::Remove##K;                                  \
        static constexpr auto Destroy = &IWorldStorage::Destroy##K##s;                             \
        static constexpr auto Count = &IWorldStorage::Get##K##Count;                               \
        static constexpr auto Get = &IWorldStorage::Get##K##ByIndex;                               \
        static constexpr auto Visit = &IWorldStorage::Visit##K##s;                                 \
        static constexpr auto Iterator = &IWorldStorage::GetIterator##IteratorName;                \
        static constexpr auto AddAdded = &IWorldStorage::AddListener##K##Added;                    \
        static constexpr auto RemoveAdded = &IWorldStorage::RemoveListener##K##Added;              \
        static constexpr auto AddRemoved = &IWorldStorage::AddListener##K##Removed;                \
        static constexpr auto RemoveRemoved = &IWorldStorage::RemoveListener##K##Removed;          \
    };
#include "entities/WorldStorageKinds.inc"
#undef CORVANE_WORLD_STORAGE_KIND

// Remembers what each event showed: the entity and whether the storage held it under its
// identifier at that moment.
template <class T>
struct Recorder
{
    // Serves as listener and also as visitor, since both take an entity and return bool. Returning
    // true lets the remaining listeners or entities have their turn.
    bool OnAdded(T* entity)
    {
        added.push_back(entity);
        return true;
    }
    bool OnRemoved(T* entity)
    {
        removed.push_back(entity);
        // Looks the entity up while the event is running. A true entry shows that the event came
        // before the slot was cleared.
        storedWhileRemoved.push_back((storage->*Kind<T>::Get)(entity->GetSceneID()) == entity);
        return true;
    }

    // Must be set before a removal is reported, because OnRemoved reads through it; OnAdded does
    // not need it.
    IWorldStorage* storage = nullptr;
    std::vector<T*> added;
    std::vector<T*> removed;
    // Runs parallel to removed, one answer for each event.
    std::vector<bool> storedWhileRemoved;
};

template <class T>
class WorldStorageKindTest : public ::testing::Test
{
protected:
    using K = Kind<T>;
    using Entity = TestEntity<T>;

    void SetUp() override
    {
        // Set before the listeners are registered, so no removal can meet a null storage.
        recorder.storage = &storage;
        FastDelegate1<T*, bool> onAdded(&recorder, &Recorder<T>::OnAdded);
        FastDelegate1<T*, bool> onRemoved(&recorder, &Recorder<T>::OnRemoved);
        (storage.*K::AddAdded)(onAdded);
        (storage.*K::AddRemoved)(onRemoved);
    }

    // The caller owns the result until an Add succeeds.
    Entity* Make(const std::string& name) { return new Entity(name, &deleted); }
    bool Add(T* entity) { return (storage.*K::Add)(entity); }
    void Remove(T* entity) { (storage.*K::Remove)(entity); }
    int Count() const { return (storage.*K::Count)(); }
    T* Get(int id) const { return (storage.*K::Get)(id); }

    // The storage goes first: its destruction still fires the recorder.
    std::vector<std::string> deleted;
    Recorder<T> recorder;
    WorldStorageBase storage;
};

using Kinds = ::testing::Types<IMeshPrimitive, IPrimitiveInstance, ILight, ILightInstance, ICamera,
                               ICameraInstance, IMaterial>;
// Each typed test below is built once for every type in the list. Its fixture depends on the type
// parameter, which is why the bodies reach members through this->.
TYPED_TEST_SUITE(WorldStorageKindTest, Kinds);

TYPED_TEST(WorldStorageKindTest, IdentifiersAreReusedLastFreedFirst)
{
    auto* a = this->Make("A");
    auto* b = this->Make("B");
    auto* c = this->Make("C");
    ASSERT_TRUE(this->Add(a));
    ASSERT_TRUE(this->Add(b));
    ASSERT_TRUE(this->Add(c));
    EXPECT_EQ(a->GetSceneID(), 0);
    EXPECT_EQ(b->GetSceneID(), 1);
    EXPECT_EQ(c->GetSceneID(), 2);

    // Freed identifiers are reused like a stack: 1 is freed, then 0, so the next adds get 0, then
    // 1, and the third, finding none free, takes the new identifier 3.
    this->Remove(b);
    this->Remove(a);
    // The count covers slots, including emptied ones, so it stays at 3 after two removals. Code
    // that loops up to it must expect null entries.
    EXPECT_EQ(this->Count(), 3);
    EXPECT_EQ(this->Get(0), nullptr);
    EXPECT_EQ(this->Get(1), nullptr);
    EXPECT_EQ(this->Get(2), c);
    // Removal leaves the identifier on the entity and deletes nothing.
    EXPECT_EQ(b->GetSceneID(), 1);
    EXPECT_TRUE(this->deleted.empty());

    auto* d = this->Make("D");
    auto* e = this->Make("E");
    auto* f = this->Make("F");
    ASSERT_TRUE(this->Add(d));
    ASSERT_TRUE(this->Add(e));
    ASSERT_TRUE(this->Add(f));
    EXPECT_EQ(d->GetSceneID(), 0);
    EXPECT_EQ(e->GetSceneID(), 1);
    EXPECT_EQ(f->GetSceneID(), 3);
    EXPECT_EQ(this->Count(), 4);

    EXPECT_EQ(this->recorder.added, (std::vector<TypeParam*>{a, b, c, d, e, f}));
    EXPECT_EQ(this->recorder.removed, (std::vector<TypeParam*>{b, a}));
    EXPECT_EQ(this->recorder.storedWhileRemoved, (std::vector<bool>{true, true}));
    // These two were removed and are the test's to delete; the other four go with the storage.
    delete a;
    delete b;
}

TYPED_TEST(WorldStorageKindTest, NullIsRefusedAndUsesNoIdentifier)
{
    EXPECT_FALSE(this->Add(nullptr));
    EXPECT_EQ(this->Count(), 0);
    EXPECT_TRUE(this->recorder.added.empty());
    auto* a = this->Make("A");
    ASSERT_TRUE(this->Add(a));
    // Had the refused null used up an identifier, this would be 1.
    EXPECT_EQ(a->GetSceneID(), 0);
}

TYPED_TEST(WorldStorageKindTest, RemovingTheHighestKeepsTheCountAndIsSkippedByVisits)
{
    auto* a = this->Make("A");
    auto* b = this->Make("B");
    this->Add(a);
    this->Add(b);
    this->Remove(b);
    // The count does not shrink even when the last slot is emptied. Slot 1 is then in range but
    // null, while 2 and -1 are out of range, and all three lookups give null.
    EXPECT_EQ(this->Count(), 2);
    EXPECT_EQ(this->Get(1), nullptr);
    EXPECT_EQ(this->Get(2), nullptr);
    EXPECT_EQ(this->Get(-1), nullptr);

    // The recorder now acts as a visitor, so the add events must be cleared first or they would
    // mix with the visited entities.
    this->recorder.added.clear();
    FastDelegate1<TypeParam*, bool> visitor(&this->recorder, &Recorder<TypeParam>::OnAdded);
    // True means that no visitor call answered false; the empty slot is passed over without a
    // call.
    EXPECT_TRUE((this->storage.*Kind<TypeParam>::Visit)(visitor));
    EXPECT_EQ(this->recorder.added, (std::vector<TypeParam*>{a}));

    // The iterator is one object for the storage's life and visits the same entities.
    IEntityIterator<TypeParam>* iterator = (this->storage.*Kind<TypeParam>::Iterator)();
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator, (this->storage.*Kind<TypeParam>::Iterator)());
    this->recorder.added.clear();
    EXPECT_TRUE(iterator->Visit(visitor));
    EXPECT_EQ(this->recorder.added, (std::vector<TypeParam*>{a}));
    delete b;
}

TYPED_TEST(WorldStorageKindTest, DestroyFiresRemovedInOrderDeletesAndRestartsAtZero)
{
    auto* a = this->Make("A");
    auto* b = this->Make("B");
    auto* c = this->Make("C");
    this->Add(a);
    this->Add(b);
    this->Add(c);
    // Taken out before the destroy, so B must neither be reported a second time nor be deleted by
    // the storage.
    this->Remove(b);
    (this->storage.*Kind<TypeParam>::Destroy)();
    // The first b comes from the single removal; a and c follow from the destroy in order of
    // identifier.
    EXPECT_EQ(this->recorder.removed, (std::vector<TypeParam*>{b, a, c}));
    EXPECT_EQ(this->deleted, (std::vector<std::string>{"A", "C"}));
    // Unlike single removals, destroying a kind resets the count. Freed identifiers are forgotten
    // too, so D below gets 0 and not the 1 that B gave up.
    EXPECT_EQ(this->Count(), 0);
    delete b;

    auto* d = this->Make("D");
    ASSERT_TRUE(this->Add(d));
    EXPECT_EQ(d->GetSceneID(), 0);
    // The listeners stay registered.
    EXPECT_EQ(this->recorder.added.back(), d);
}

TYPED_TEST(WorldStorageKindTest, RemovedListenersCanBeTakenOff)
{
    // Fresh delegates, built from the same object and method as those in SetUp. They compare equal
    // to the registered ones, so the originals need not be kept to take a listener off.
    FastDelegate1<TypeParam*, bool> onAdded(&this->recorder, &Recorder<TypeParam>::OnAdded);
    FastDelegate1<TypeParam*, bool> onRemoved(&this->recorder, &Recorder<TypeParam>::OnRemoved);
    EXPECT_TRUE((this->storage.*Kind<TypeParam>::RemoveAdded)(onAdded));
    EXPECT_TRUE((this->storage.*Kind<TypeParam>::RemoveRemoved)(onRemoved));
    auto* a = this->Make("A");
    this->Add(a);
    this->Remove(a);
    EXPECT_TRUE(this->recorder.added.empty());
    EXPECT_TRUE(this->recorder.removed.empty());
    delete a;
}

// The remaining behaviour is shared by every kind; one kind shows it.
class WorldStorageTest : public ::testing::Test
{
protected:
    using Mesh = TestEntity<IMeshPrimitive>;

    Mesh* Make(const std::string& name) { return new Mesh(name, &deleted); }

    // Declared ahead of the storage and so destroyed after it: entities still stored at the end
    // write their names here as the storage deletes them.
    std::vector<std::string> deleted;
    // Not connected to anything at first; each test registers the events it wants.
    Recorder<IMeshPrimitive> recorder;
    WorldStorageBase storage;
};

TEST_F(WorldStorageTest, NewEntityReportsIdentifierZero)
{
    Mesh mesh("A", nullptr);
    // A new entity has the same identifier as the first one stored, so an identifier alone does
    // not show that an entity is in the storage. The removal test below depends on this
    // difference.
    EXPECT_EQ(mesh.GetSceneID(), 0);
}

TEST_F(WorldStorageTest, RemovingWhatIsNotStoredChangesNothing)
{
    recorder.storage = &storage;
    FastDelegate1<IMeshPrimitive*, bool> onRemoved(&recorder, &Recorder<IMeshPrimitive>::OnRemoved);
    storage.AddListenerMeshPrimitiveRemoved(onRemoved);

    auto* a = Make("A");
    auto* b = Make("B");
    storage.AddMeshPrimitive(a);
    storage.AddMeshPrimitive(b);

    // With A and B stored the valid identifiers are 0 and 1, so -1 and 2 fall just outside on
    // either side. The identifier 0 is valid but its slot holds A, which calls for a comparison of
    // pointers.
    struct Case
    {
        const char* what;
        int sceneID;
    };
    // A stranger whose identifier is out of range, or names a slot that holds another entity.
    for (const Case& c : {Case{"below range", -1}, Case{"at the count", 2}, Case{"slot of A", 0}})
    {
        SCOPED_TRACE(c.what);
        // Lives on the stack, so the storage must not take it or delete it.
        Mesh stranger("S", nullptr);
        stranger.SetSceneID(c.sceneID);
        storage.RemoveMeshPrimitive(&stranger);
        EXPECT_EQ(storage.GetMeshPrimitiveByIndex(0), a);
        EXPECT_EQ(storage.GetMeshPrimitiveByIndex(1), b);
        EXPECT_TRUE(recorder.removed.empty());
    }

    // A second removal of one entity must not free its identifier twice: two later adds would
    // otherwise share it.
    storage.RemoveMeshPrimitive(a);
    // The entity still carries identifier 0, but its slot is now empty. Had 0 been freed again, C
    // and D would both get 0; instead D gets the new identifier 2.
    storage.RemoveMeshPrimitive(a);
    EXPECT_EQ(recorder.removed.size(), 1u);
    auto* c = Make("C");
    auto* d = Make("D");
    storage.AddMeshPrimitive(c);
    storage.AddMeshPrimitive(d);
    EXPECT_EQ(c->GetSceneID(), 0);
    EXPECT_EQ(d->GetSceneID(), 2);
    delete a;
}

TEST_F(WorldStorageTest, AddingAStoredEntityAgainIsRefused)
{
    FastDelegate1<IMeshPrimitive*, bool> onAdded(&recorder, &Recorder<IMeshPrimitive>::OnAdded);
    auto* a = Make("A");
    auto* b = Make("B");
    storage.AddMeshPrimitive(a);
    storage.AddMeshPrimitive(b);
    // Registered after the two successful adds, so an empty list below shows that the refused add
    // fired no event.
    storage.AddListenerMeshPrimitiveAdded(onAdded);

    EXPECT_FALSE(storage.AddMeshPrimitive(b));
    EXPECT_EQ(b->GetSceneID(), 1);
    EXPECT_EQ(storage.GetMeshPrimitiveCount(), 2);
    EXPECT_TRUE(recorder.added.empty());

    // Once removed it may come back, under the freed identifier.
    storage.RemoveMeshPrimitive(a);
    // The entity kept identifier 0 after its removal, so a check on the identifier alone would
    // wrongly refuse it here.
    EXPECT_TRUE(storage.AddMeshPrimitive(a));
    EXPECT_EQ(a->GetSceneID(), 0);

    // Each entity is deleted once (the sanitizer build catches a second delete).
    storage.DestroyMeshPrimitives();
    // A is back in slot 0, so it is deleted before B although it was added last.
    EXPECT_EQ(deleted, (std::vector<std::string>{"A", "B"}));
}

// Listeners are called in the delegates' order (object address first), not in order of
// registration, and a false answer stops the rest of the set without undoing the operation.
struct Listener
{
    bool On(IMeshPrimitive*)
    {
        // Logged before answering, so a listener that stops the others still appears in the list
        // itself.
        calls->push_back(name);
        return answer;
    }
    std::vector<std::string>* calls = nullptr;
    std::string name;
    bool answer = true;
};

TEST_F(WorldStorageTest, ListenersRunInDelegateOrderAndStopAtFalse)
{
    std::vector<std::string> calls;
    Listener listeners[3];
    const char* names[] = {"low", "mid", "high"};
    for (int i = 0; i < 3; ++i)
    {
        listeners[i].calls = &calls;
        listeners[i].name = names[i];
    }
    // Registered high to low; an array's elements lie at ascending addresses.
    for (int i = 2; i >= 0; --i)
    {
        FastDelegate1<IMeshPrimitive*, bool> d(&listeners[i], &Listener::On);
        storage.AddListenerMeshPrimitiveAdded(d);
    }
    auto* a = Make("A");
    EXPECT_TRUE(storage.AddMeshPrimitive(a));
    EXPECT_EQ(calls, (std::vector<std::string>{"low", "mid", "high"}));

    calls.clear();
    // The delegate points at this object, so the new answer counts without registering again.
    listeners[1].answer = false;
    auto* b = Make("B");
    EXPECT_TRUE(storage.AddMeshPrimitive(b));
    EXPECT_EQ(calls, (std::vector<std::string>{"low", "mid"}));
    // The add returned true and B is stored, although "mid" answered false and "high" was not
    // called.
    EXPECT_EQ(storage.GetMeshPrimitiveByIndex(1), b);
}

TEST_F(WorldStorageTest, ADelegateRegisteredTwiceIsHeldOnce)
{
    std::vector<std::string> calls;
    Listener listener{&calls, "only", true};
    FastDelegate1<IMeshPrimitive*, bool> d(&listener, &Listener::On);
    EXPECT_TRUE(storage.AddListenerMeshPrimitiveRemoved(d));
    // The second registration also reports success, but the single entry in calls after the
    // removal shows that the delegate is held once.
    EXPECT_TRUE(storage.AddListenerMeshPrimitiveRemoved(d));
    auto* a = Make("A");
    storage.AddMeshPrimitive(a);
    storage.RemoveMeshPrimitive(a);
    EXPECT_EQ(calls.size(), 1u);

    EXPECT_TRUE(storage.RemoveListenerMeshPrimitiveRemoved(d));
    // Taking off a delegate that is no longer held also returns true. One removal was enough, as
    // the count of calls stays at 1 afterwards.
    EXPECT_TRUE(storage.RemoveListenerMeshPrimitiveRemoved(d));
    storage.AddMeshPrimitive(a);
    storage.RemoveMeshPrimitive(a);
    EXPECT_EQ(calls.size(), 1u);
    // The listener is a local that dies before the fixture's storage, so it is taken off above
    // while it still exists.
    delete a;
}

struct Visitor
{
    bool Visit(IMeshPrimitive* mesh)
    {
        seen.push_back(mesh);
        // Adds from inside the visit, on the first call alone, to change the storage while it is
        // being walked.
        if (addOnFirst && seen.size() == 1)
            storage->AddMeshPrimitive(addOnFirst);
        // Answers false on the call numbered stopAt. The default of -1 matches no call, as the
        // size is at least 1 here.
        return static_cast<int>(seen.size()) != stopAt;
    }
    std::vector<IMeshPrimitive*> seen;
    int stopAt = -1;
    IWorldStorage* storage = nullptr;
    IMeshPrimitive* addOnFirst = nullptr;
};

TEST_F(WorldStorageTest, VisitsStopAtFalseAndSeeEntitiesAddedOnTheWay)
{
    Visitor empty;
    FastDelegate1<IMeshPrimitive*, bool> visitEmpty(&empty, &Visitor::Visit);
    // With nothing stored the visitor is not called and the visit counts as complete.
    EXPECT_TRUE(storage.VisitMeshPrimitives(visitEmpty));
    EXPECT_TRUE(empty.seen.empty());

    auto* a = Make("A");
    auto* b = Make("B");
    auto* c = Make("C");
    storage.AddMeshPrimitive(a);
    storage.AddMeshPrimitive(b);
    storage.AddMeshPrimitive(c);

    Visitor stopping;
    stopping.stopAt = 2;
    FastDelegate1<IMeshPrimitive*, bool> visitStopping(&stopping, &Visitor::Visit);
    // The second call answers false, so C is not reached and the false answer is passed back to
    // the caller.
    EXPECT_FALSE(storage.VisitMeshPrimitives(visitStopping));
    EXPECT_EQ(stopping.seen, (std::vector<IMeshPrimitive*>{a, b}));

    Visitor adding;
    adding.storage = &storage;
    // D is added during the first call and gets identifier 3, past the three slots there at the
    // start. It is seen only if the visit does not fix its end beforehand.
    adding.addOnFirst = Make("D");
    FastDelegate1<IMeshPrimitive*, bool> visitAdding(&adding, &Visitor::Visit);
    EXPECT_TRUE(storage.VisitMeshPrimitives(visitAdding));
    EXPECT_EQ(adding.seen, (std::vector<IMeshPrimitive*>{a, b, c, adding.addOnFirst}));
}

// The iterator visits through the virtual table: a derived storage's visit is the one used.
class FilteringStorage : public WorldStorageBase
{
public:
    // Counts the call, then leaves the work to the base class, so the result is the same and just
    // the route shows.
    bool VisitMeshPrimitives(FastDelegate1<IMeshPrimitive*, bool>& visitor) override
    {
        ++visits;
        return WorldStorageBase::VisitMeshPrimitives(visitor);
    }
    int visits = 0;
};

TEST(WorldStorageDerivedTest, IteratorUsesTheDerivedVisit)
{
    FilteringStorage storage;
    Visitor visitor;
    FastDelegate1<IMeshPrimitive*, bool> visit(&visitor, &Visitor::Visit);
    // The getter is inherited, yet its iterator must reach the override above. The storage is
    // empty, so the visit returns true and the visitor is not called.
    EXPECT_TRUE(storage.GetIteratorMeshPrimitive()->Visit(visit));
    EXPECT_EQ(storage.visits, 1);
}

// Deletes in dependency order and checks, while each is being removed, that nothing already
// deleted is still reachable through the storage.
struct ShutdownWatcher
{
    // A template so that it can listen to any kind; the tests below use it for meshes. It looks
    // through all mesh slots at each event.
    template <class T>
    bool OnRemoved(T*)
    {
        for (int i = 0; i < storage->GetMeshPrimitiveCount(); ++i)
        {
            // The cast holds because these tests store no meshes but TestEntity ones. Empty slots
            // give null, which the comparison below skips. If mesh0 has been deleted by the time
            // mesh1 is reported, slot 0 must already be empty.
            auto* mesh = static_cast<TestEntity<IMeshPrimitive>*>(storage->GetMeshPrimitiveByIndex(i));
            for (const std::string& name : *deleted)
                reachableAfterDelete |= mesh && mesh->Name() == name;
        }
        // Stays true once any event has found an iterator, so a false at the end means that none
        // of them did.
        iteratorSeen |= storage->GetIteratorMeshPrimitive() != nullptr;
        return true;
    }
    IWorldStorage* storage = nullptr;
    std::vector<std::string>* deleted = nullptr;
    bool reachableAfterDelete = false;
    bool iteratorSeen = false;
};

// The kind is deduced from the member pointer, so the entity made matches the method that stores
// it. The storage owns it from then on.
template <class T>
void AddNamed(WorldStorageBase& storage, bool (IWorldStorage::*add)(T*), const std::string& name,
              std::vector<std::string>* deleted)
{
    (storage.*add)(new TestEntity<T>(name, deleted));
}

// The kinds go in in exactly the reverse of the order expected at shutdown, so a storage that
// deleted in order of adding would fail. Two meshes are needed so that one can be reported after
// the other.
void FillEveryKind(WorldStorageBase& storage, std::vector<std::string>* deleted)
{
    AddNamed(storage, &IWorldStorage::AddCamera, "camera", deleted);
    AddNamed(storage, &IWorldStorage::AddLight, "light", deleted);
    AddNamed(storage, &IWorldStorage::AddMaterial, "material", deleted);
    AddNamed(storage, &IWorldStorage::AddMeshPrimitive, "mesh0", deleted);
    AddNamed(storage, &IWorldStorage::AddMeshPrimitive, "mesh1", deleted);
    AddNamed(storage, &IWorldStorage::AddCameraInstance, "camera instance", deleted);
    AddNamed(storage, &IWorldStorage::AddLightInstance, "light instance", deleted);
    AddNamed(storage, &IWorldStorage::AddPrimitiveInstance, "instance", deleted);
}

// Instances come before the meshes, materials, lights and cameras; the two meshes follow in order
// of identifier.
const std::vector<std::string> kShutdownOrder = {"instance", "light instance", "camera instance", "mesh0",
                                                 "mesh1",    "material",       "light",           "camera"};

TEST_F(WorldStorageTest, ShutdownDeletesInstancesBeforeWhatTheyReferTo)
{
    FillEveryKind(storage, &deleted);
    ShutdownWatcher watcher{&storage, &deleted};
    FastDelegate1<IMeshPrimitive*, bool> onMesh(&watcher, &ShutdownWatcher::OnRemoved<IMeshPrimitive>);
    storage.AddListenerMeshPrimitiveRemoved(onMesh);

    storage.ShutdownScene();
    EXPECT_EQ(deleted, kShutdownOrder);
    EXPECT_FALSE(watcher.reachableAfterDelete);
    // ShutdownScene leaves the iterators in place, in contrast to the destructor tested below.
    EXPECT_TRUE(watcher.iteratorSeen);
    // The storage is empty now, so its own destruction later has no removal left to report to the
    // watcher, a local that is gone by then.
    EXPECT_EQ(storage.GetMeshPrimitiveCount(), 0);
    EXPECT_EQ(storage.GetPrimitiveInstanceCount(), 0);
}

TEST(WorldStorageDestructionTest, DestructorDeletesEverythingAfterDroppingTheIterators)
{
    // The list and the watcher stand outside the block because the storage's destructor still
    // writes to both at its end.
    std::vector<std::string> deleted;
    ShutdownWatcher watcher;
    watcher.deleted = &deleted;
    {
        WorldStorageBase storage;
        watcher.storage = &storage;
        FillEveryKind(storage, &deleted);
        FastDelegate1<IMeshPrimitive*, bool> onMesh(&watcher, &ShutdownWatcher::OnRemoved<IMeshPrimitive>);
        storage.AddListenerMeshPrimitiveRemoved(onMesh);
    }
    // Checked after the block, when the destructor has run; it must follow the same order as
    // ShutdownScene without that having been called.
    EXPECT_EQ(deleted, kShutdownOrder);
    EXPECT_FALSE(watcher.reachableAfterDelete);
    // At each mesh removal the iterator getter returned null, so the iterators were dropped before
    // the meshes were removed.
    EXPECT_FALSE(watcher.iteratorSeen);
}

}
}
