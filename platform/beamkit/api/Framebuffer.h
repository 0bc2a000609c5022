/*
 * Describes a framebuffer as a fixed array of colour attachments, each starting without a texture
 * and blending additively; textures are pointed to, not owned.
 */
#pragma once

#include "api/Object.h"
#include "beamkit/bk.h"

#include <array>

namespace beamkit::api {

struct Texture;

struct Attachment
{
    Texture* texture = nullptr;
    bool filter = false;
    BKenum blendMode = BK_BLEND_ADD;
};

struct Framebuffer : Object
{
    static constexpr ObjectKind kKind = ObjectKind::Framebuffer;
    Framebuffer() : Object(kKind) {}

    std::array<Attachment, BK_MAX_COLOR_ATTACHMENTS> attachments{};
};

}
