#pragma once

#include <glib-object.h>

#include <memory>

namespace ZentrakSim
{

struct GObjectUnref
{
    void operator() (gpointer object) const { g_object_unref (object); }
};

// Owns one reference to a GObject (umockdev's testbed, ioctl handler and ioctl data are GObjects).
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

} // namespace ZentrakSim
