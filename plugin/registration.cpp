// What this library registers with the host: the Bayer look's information
// record and the factory of its instances. Built into the plugin module
// itself rather than the core library: nothing refers to this object, so a
// static library would leave it out.
#include "ffgl/plugin_info.h"
#include "looks/bayer.h"
#include "plugin/fx_plugin.h"

namespace fx {

namespace {

uint32_t createInstance(ffgl::CFFGLPlugin** instance) {
    *instance = new FxPlugin(kBayerInfo);
    return ffgl::kSuccess;
}

const ffgl::CFFGLPluginInfo pluginInfo(createInstance, kBayerInfo.id, kBayerInfo.name, 2, 1, 1, 0,
                                       ffgl::kPluginTypeEffect, kBayerInfo.description, "Vantrel - vantrel.com", 0,
                                       nullptr);

}  // namespace

}  // namespace fx
