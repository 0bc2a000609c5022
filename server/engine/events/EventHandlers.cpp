/*
 * Connects the events of a session to the code that carries them out. RegisterEventHandlers makes
 * one Handler per event type through Add, which stores it in the caller's list and registers it
 * under the event's own name. When an event reaches Handle, the handler casts it and runs a small
 * function on the server or the translator. Most scene changes go on through OnWorld to the host
 * world of the moment and report false when there is none. Targets are held as raw pointers, so
 * they must outlive the handlers.
 */
#include "server/engine/events/EventHandlers.h"

#include "server/engine/IHostWorld.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/events/Events.h"

namespace {

// A handler is a one-line forwarder: it casts its event and makes one call on its target. Most
// read their event; the mesh handlers may take the event's arrays over (EventArg non-const).
template <class Event, class Target, class EventArg = const Event&>
class Handler final : public IEventHandler
{
public:
    using Apply = bool (*)(Target*, EventArg);
    Handler(const char* name, Target* target, Apply apply) : _name(name), _target(target), _apply(apply) {}
    // The cast is unchecked: it holds because Add registers the handler under Event::kName, and an
    // event of another class under that name would be misread. A null event, target or function
    // gives false.
    bool Handle(IEvent* event) override { return event && _target && _apply(_target, static_cast<Event&>(*event)); }
    const char* GetName() const override { return _name; }

private:
    // Not copied, so it must point at a string that outlives the handler, as the literals passed
    // below do.
    const char* _name;
    Target* _target;
    // A plain function pointer, so the lambdas below may not capture; what they need comes in as
    // the target and the event.
    Apply _apply;
};

using Translator = IPrismhostTranslatorPlugin;

// The host world exists only during a render session.
template <class Call>
bool OnWorld(Translator* translator, Call call)
{
    // Asked for anew at each event, so no handler holds on to a world from an earlier session.
    IHostWorld* world = translator->GetWorld();
    // Without a world the change is dropped here and the result is false.
    return world && call(*world);
}

// The type of apply is not deduced, since it depends on the other parameters; that lets a lambda
// convert to the function pointer without a cast.
template <class Event, class Target, class EventArg = const Event&>
bool Add(IMgrEvents* events, std::vector<std::unique_ptr<IEventHandler>>& keep, const char* handlerName,
         Target* target, typename Handler<Event, Target, EventArg>::Apply apply)
{
    // Stored before it is registered, because the list owns it. Each handler is allocated on its
    // own, so the pointer given to the manager stays valid when the vector grows.
    keep.push_back(std::make_unique<Handler<Event, Target, EventArg>>(handlerName, target, apply));
    // A refused registration gives false but leaves the handler in the list.
    return events->RegisterHandler(keep.back().get(), Event::kName);
}

}

bool RegisterEventHandlers(IMgrEvents* events, IPrismhost* server, Translator* translator,
                           std::vector<std::unique_ptr<IEventHandler>>& keep)
{
    // Checked before the first Add, so a null argument leaves the manager and the list untouched.
    if (!events || !server || !translator)
        return false;
    // The &= below does not short-circuit as && would: after a refused registration the later ones
    // are still made, and the failure stays in ok.
    bool ok = true;
    // The comma operator drops whatever the call gives and yields true, so this handler reports
    // success once the call returns.
    ok &= Add<EventSyncBegin>(events, keep, "EventHandlerSyncBegin", translator,
                              [](Translator* t, const EventSyncBegin&) { return t->OnSyncBegin(), true; });
    ok &= Add<EventSyncEnd>(events, keep, "EventHandlerSyncEnd", translator,
                            [](Translator* t, const EventSyncEnd&) { return t->OnSyncEnd(), true; });
    ok &= Add<EventResumeRenderer>(events, keep, "EventHandlerResumeRenderer", server,
                                   [](IPrismhost* s, const EventResumeRenderer&) { return s->ResumeRenderer(), true; });
    ok &= Add<EventSaveImage>(events, keep, "EventHandlerSaveImage", server, [](IPrismhost* s, const EventSaveImage& e) {
        // SaveImage signals success with 0, the reverse of a handler's bool: 0 becomes true, 1 or
        // -1 becomes false.
        return s->SaveImage(e.path, e.format, e.alpha != 0) == 0;
    });
    ok &= Add<EventUpdateCameraPosAndOrientation>(
        events, keep, "EventHandlerUpdateCameraPosAndOrientation", translator,
        [](Translator* t, const EventUpdateCameraPosAndOrientation& e) {
            // Target and eye share a type, so swapping them would still compile; keep the order
            // target, up, eye.
            return OnWorld(t, [&](IHostWorld& w) { return w.SetCameraPosAndOrientation(e.target, e.up, e.eye); });
        });
    ok &= Add<EventUpdateCameraFOV>(events, keep, "EventHandlerUpdateCameraFOV", translator,
                                    [](Translator* t, const EventUpdateCameraFOV& e) {
                                        // kind is a plain int, so values outside the enum can
                                        // arrive: 1 sets fov as it is, 0 goes to the by-aspect
                                        // setter, and 2 would end in the false below without a
                                        // world being asked for.
                                        if (e.kind == EventUpdateCameraFOV::kAsGiven)
                                            return OnWorld(t, [&](IHostWorld& w) { return w.SetCameraFieldOfView(e.fov); });
                                        if (e.kind == EventUpdateCameraFOV::kByAspect)
                                            return OnWorld(t, [&](IHostWorld& w) {
                                                return w.SetCameraFieldOfViewByAspect(e.fov);
                                            });
                                        return false;
                                    });
    ok &= Add<EventUpdateCameraFormat>(events, keep, "EventHandlerUpdateCameraFormat", translator,
                                       [](Translator* t, const EventUpdateCameraFormat& e) {
                                           return OnWorld(t, [&](IHostWorld& w) {
                                               // The event carries perspective as an int: 0 becomes
                                               // false, every other value true.
                                               return w.SetCameraFormat(e.perspective != 0, e.a, e.b, e.c, e.orthoScale);
                                           });
                                       });
    ok &= Add<EventUpdateCameraImagePlane>(events, keep, "EventHandlerUpdateCameraImagePlane", translator,
                                           [](Translator* t, const EventUpdateCameraImagePlane& e) {
                                               return OnWorld(t, [&](IHostWorld& w) {
                                                   return w.SetCameraImagePlane(e.offsetX, e.offsetY, e.scale);
                                               });
                                           });
    ok &= Add<EventUpdateCameraFStop>(events, keep, "EventHandlerUpdateCameraFStop", translator,
                                      [](Translator* t, const EventUpdateCameraFStop& e) {
                                          // Told to the translator before the world is looked up,
                                          // so the aperture is remembered even with no session
                                          // running; the handler then still reports false.
                                          t->RememberCameraFStop(e.aperture);
                                          return OnWorld(t, [&](IHostWorld& w) { return w.SetCameraFStop(e.aperture); });
                                      });
    ok &= Add<EventUpdateCameraDOFEnable>(events, keep, "EventHandlerUpdateCameraDOFEnable", translator,
                                          [](Translator* t, const EventUpdateCameraDOFEnable& e) {
                                              // Same order as for the aperture. The int is turned
                                              // into a bool the same way in both calls, so
                                              // translator and world get the same answer.
                                              t->RememberCameraDOFEnable(e.enabled != 0);
                                              return OnWorld(t, [&](IHostWorld& w) {
                                                  return w.SetCameraDOFEnable(e.enabled != 0);
                                              });
                                          });
    ok &= Add<EventUpdateCameraFocusPoint>(events, keep, "EventHandlerUpdateCameraFocusPoint", translator,
                                           [](Translator* t, const EventUpdateCameraFocusPoint& e) {
                                               // No OnWorld here: whether a world is needed is left
                                               // to ApplyFocusPoint, whose result is passed on. The
                                               // last argument follows the flag the event was made
                                               // with, since that flag decides its effect class.
                                               return t->ApplyFocusPoint(e.x, e.y,
                                                                         e.GetEffectClass() == IEvent::kImmediate);
                                           });
    ok &= Add<EventUpdateExposureRegion>(events, keep, "EventHandlerUpdateExposureRegion", translator,
                                         [](Translator* t, const EventUpdateExposureRegion& e) {
                                             return t->ApplyExposureRegion(e.x, e.y);
                                         });
    // EventArg is given to make the event non-const, and Target has to be spelled out too because
    // it stands before it in the template's list.
    ok &= Add<EventNewPrimitiveMesh, Translator, EventNewPrimitiveMesh&>(
        events, keep, "EventHandlerNewPrimitiveMesh", translator, [](Translator* t, EventNewPrimitiveMesh& e) {
            // The world gets the event's own mesh, not a const one. Arrays it takes over must be
            // nulled in e.mesh, because the event's destructor frees the pointers still there.
            // With no world the mesh stays whole and is freed with the event.
            return OnWorld(t, [&](IHostWorld& w) { return w.NewPrimitiveMesh(e.mesh); });
        });
    ok &= Add<EventUpdatePrimitiveMesh, Translator, EventUpdatePrimitiveMesh&>(
        events, keep, "EventHandlerUpdatePrimitiveMesh", translator, [](Translator* t, EventUpdatePrimitiveMesh& e) {
            // The same ownership rule as for a new mesh applies.
            return OnWorld(t, [&](IHostWorld& w) { return w.UpdatePrimitiveMesh(e.mesh); });
        });
    ok &= Add<EventNewPrimitiveInstance>(events, keep, "EventHandlerNewPrimitiveInstance", translator,
                                         [](Translator* t, const EventNewPrimitiveInstance& e) {
                                             return OnWorld(t, [&](IHostWorld& w) {
                                                 // The instance is const in its event, so nothing can
                                                 // be taken out of it as from a mesh.
                                                 return w.NewPrimitiveInstance(e.instance);
                                             });
                                         });
    ok &= Add<EventUpdatePrimitiveInstance>(events, keep, "EventHandlerUpdatePrimitiveInstance", translator,
                                            [](Translator* t, const EventUpdatePrimitiveInstance& e) {
                                                return OnWorld(t, [&](IHostWorld& w) {
                                                    return w.UpdatePrimitiveInstance(e.instance);
                                                });
                                            });
    ok &= Add<EventPhysicalSkySetLocation>(events, keep, "EventHandlerPhysicalSkySetLocation", translator,
                                           [](Translator* t, const EventPhysicalSkySetLocation& e) {
                                               return OnWorld(t, [&](IHostWorld& w) {
                                                   // Latitude comes first; both are floats, so a swap
                                                   // would compile.
                                                   return w.SetLocation(e.latitude, e.longitude);
                                               });
                                           });
    ok &= Add<EventPhysicalSkySetDate>(events, keep, "EventHandlerPhysicalSkySetDate", translator,
                                       [](Translator* t, const EventPhysicalSkySetDate& e) {
                                           return OnWorld(t, [&](IHostWorld& w) { return w.SetDate(e.date); });
                                       });
    ok &= Add<EventPhysicalSkySetSunDirection>(events, keep, "EventHandlerPhysicalSkySetSunDirection", translator,
                                               [](Translator* t, const EventPhysicalSkySetSunDirection& e) {
                                                   return OnWorld(t, [&](IHostWorld& w) {
                                                       return w.SetSunDirection(e.direction);
                                                   });
                                               });
    ok &= Add<EventFog>(events, keep, "EventHandlerFog", translator, [](Translator* t, const EventFog& e) {
        return OnWorld(t, [&](IHostWorld& w) {
            // The distances and the colour are passed on even when on is 0.
            return w.SetFog(e.on != 0, e.firstDistance, e.secondDistance, e.colour);
        });
    });
    ok &= Add<EventUpdateDefaultMaterial>(events, keep, "EventHandlerUpdateDefaultMaterial", translator,
                                          [](Translator* t, const EventUpdateDefaultMaterial& e) {
                                              return OnWorld(t, [&](IHostWorld& w) {
                                                  return w.SetDefaultMaterials(e.front, e.back);
                                              });
                                          });
    ok &= Add<EventNewMaterial>(events, keep, "EventHandlerNewMaterial", translator,
                                [](Translator* t, const EventNewMaterial& e) {
                                    // The material is const, so its strings cannot be moved out of
                                    // the event; a world that keeps them needs its own copy.
                                    return OnWorld(t, [&](IHostWorld& w) { return w.NewMaterial(e.material); });
                                });
    ok &= Add<EventUpdateMaterial>(events, keep, "EventHandlerUpdateMaterial", translator,
                                   [](Translator* t, const EventUpdateMaterial& e) {
                                       return OnWorld(t, [&](IHostWorld& w) { return w.UpdateMaterial(e.material); });
                                   });
    ok &= Add<EventSetRenderSize>(events, keep, "EventHandlerSetRenderSize", translator,
                                  [](Translator* t, const EventSetRenderSize& e) {
                                      // The event is coalescable, so a newer size may replace a
                                      // queued one and the world cannot count on seeing every step
                                      // of a resize.
                                      return OnWorld(t, [&](IHostWorld& w) { return w.SetRenderSize(e.width, e.height); });
                                  });
    ok &= Add<EventRemovePrimitive>(events, keep, "EventHandlerRemovePrimitive", translator,
                                    [](Translator* t, const EventRemovePrimitive& e) {
                                        // This takes a mesh id, the next handler an instance id;
                                        // both are plain ints, so the compiler cannot catch a
                                        // mix-up.
                                        return OnWorld(t, [&](IHostWorld& w) { return w.RemovePrimitive(e.meshId); });
                                    });
    ok &= Add<EventRemovePrimitiveInstance>(events, keep, "EventHandlerRemovePrimitiveInstance", translator,
                                            [](Translator* t, const EventRemovePrimitiveInstance& e) {
                                                return OnWorld(t, [&](IHostWorld& w) {
                                                    return w.RemovePrimitiveInstance(e.instanceId);
                                                });
                                            });
    ok &= Add<EventRemoveMaterial>(events, keep, "EventHandlerRemoveMaterial", translator,
                                   [](Translator* t, const EventRemoveMaterial& e) {
                                       return OnWorld(t, [&](IHostWorld& w) { return w.RemoveMaterial(e.materialId); });
                                   });
    ok &= Add<EventUpdateSectionPlane>(events, keep, "EventHandlerUpdateSectionPlane", translator,
                                       [](Translator* t, const EventUpdateSectionPlane& e) {
                                           return OnWorld(t, [&](IHostWorld& w) {
                                               // The distance travels beside the plane for its
                                               // precision: near 20,000,000 neighbouring floats are
                                               // 2 apart, so 20,000,001 would become 20,000,000.
                                               return w.UpdateSectionPlane(e.on != 0, e.plane, e.distance);
                                           });
                                       });
    ok &= Add<EventUpdateRenderingOptions>(events, keep, "EventHandlerUpdateRenderingOptions", translator,
                                           [](Translator* t, const EventUpdateRenderingOptions& e) {
                                               return OnWorld(t, [&](IHostWorld& w) {
                                                   // Three bools told apart by position alone:
                                                   // geometry, ground, layer colours.
                                                   return w.UpdateRenderingOptions(e.shadowsOnGeometry,
                                                                                   e.shadowsOnGround, e.layerColours);
                                               });
                                           });
    // False means at least one registration was refused, not that none was made. Handlers that
    // went in stay registered, so the list must live as long as the manager may call them.
    return ok;
}
