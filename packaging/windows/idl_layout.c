/* The IDL's interfaces against zolproxy.h's, table for table: the header
 * widl makes from zolproxy.idl and zolproxy.h in one program, every slot of
 * every interface at the same offset and no slot more on either side. Compiled
 * as part of the Windows build; a mismatch fails it. */
#include <stddef.h>

/* widl's header first, under names of its own... */
#define IPluginNotifySink idl_IPluginNotifySink
#define IPluginNotifySinkVtbl idl_IPluginNotifySinkVtbl
#define IID_IPluginNotifySink idl_IID_IPluginNotifySink
#define ICallbackManager idl_ICallbackManager
#define ICallbackManagerVtbl idl_ICallbackManagerVtbl
#define IID_ICallbackManager idl_IID_ICallbackManager
#define ICallbackManagerKeepAlive idl_ICallbackManagerKeepAlive
#define ICallbackManagerKeepAliveVtbl idl_ICallbackManagerKeepAliveVtbl
#define IID_ICallbackManagerKeepAlive idl_IID_ICallbackManagerKeepAlive
#define IPluginManager idl_IPluginManager
#define IPluginManagerVtbl idl_IPluginManagerVtbl
#define IID_IPluginManager idl_IID_IPluginManager
#define IPluginManager2 idl_IPluginManager2
#define IPluginManager2Vtbl idl_IPluginManager2Vtbl
#define IID_IPluginManager2 idl_IID_IPluginManager2
#define IPluginEngine idl_IPluginEngine
#define IPluginEngineVtbl idl_IPluginEngineVtbl
#define IID_IPluginEngine idl_IID_IPluginEngine
#define IPlugin idl_IPlugin
#define IPluginVtbl idl_IPluginVtbl
#define IID_IPlugin idl_IID_IPlugin
#define IPlugin2 idl_IPlugin2
#define IPlugin2Vtbl idl_IPlugin2Vtbl
#define IID_IPlugin2 idl_IID_IPlugin2
#define IPluginPort idl_IPluginPort
#define IPluginPortVtbl idl_IPluginPortVtbl
#define IID_IPluginPort idl_IID_IPluginPort
#define IPluginPort2 idl_IPluginPort2
#define IPluginPort2Vtbl idl_IPluginPort2Vtbl
#define IID_IPluginPort2 idl_IID_IPluginPort2
#define IPluginContainer idl_IPluginContainer
#define IPluginContainerVtbl idl_IPluginContainerVtbl
#define IID_IPluginContainer idl_IID_IPluginContainer
#define IPluginContainer2 idl_IPluginContainer2
#define IPluginContainer2Vtbl idl_IPluginContainer2Vtbl
#define IID_IPluginContainer2 idl_IID_IPluginContainer2
#define IPluginParameterSet idl_IPluginParameterSet
#define IPluginParameterSetVtbl idl_IPluginParameterSetVtbl
#define IID_IPluginParameterSet idl_IID_IPluginParameterSet
#define PluginBlock idl_PluginBlock
#define ManagerBlock idl_ManagerBlock
#define ManagerRecord idl_ManagerRecord
#define FourWordBlock idl_FourWordBlock
#define SixWordBlock idl_SixWordBlock
#define ThirteenWordBlock idl_ThirteenWordBlock
#define SixteenWordBlock idl_SixteenWordBlock
#define WordPair idl_WordPair
#define DataSelector idl_DataSelector
#define PluginListEntry idl_PluginListEntry
#define CallbackSlot idl_CallbackSlot
#define SlotCallback idl_SlotCallback
#define PluginManager idl_PluginManager
#define CLSID_PluginManager idl_CLSID_PluginManager
#include "zolproxy_idl.h"
#undef IPluginNotifySink
#undef IPluginNotifySinkVtbl
#undef IID_IPluginNotifySink
#undef ICallbackManager
#undef ICallbackManagerVtbl
#undef IID_ICallbackManager
#undef ICallbackManagerKeepAlive
#undef ICallbackManagerKeepAliveVtbl
#undef IID_ICallbackManagerKeepAlive
#undef IPluginManager
#undef IPluginManagerVtbl
#undef IID_IPluginManager
#undef IPluginManager2
#undef IPluginManager2Vtbl
#undef IID_IPluginManager2
#undef IPluginEngine
#undef IPluginEngineVtbl
#undef IID_IPluginEngine
#undef IPlugin
#undef IPluginVtbl
#undef IID_IPlugin
#undef IPlugin2
#undef IPlugin2Vtbl
#undef IID_IPlugin2
#undef IPluginPort
#undef IPluginPortVtbl
#undef IID_IPluginPort
#undef IPluginPort2
#undef IPluginPort2Vtbl
#undef IID_IPluginPort2
#undef IPluginContainer
#undef IPluginContainerVtbl
#undef IID_IPluginContainer
#undef IPluginContainer2
#undef IPluginContainer2Vtbl
#undef IID_IPluginContainer2
#undef IPluginParameterSet
#undef IPluginParameterSetVtbl
#undef IID_IPluginParameterSet
#undef PluginBlock
#undef ManagerBlock
#undef ManagerRecord
#undef FourWordBlock
#undef SixWordBlock
#undef ThirteenWordBlock
#undef SixteenWordBlock
#undef WordPair
#undef DataSelector
#undef PluginListEntry
#undef CallbackSlot
#undef SlotCallback
#undef PluginManager
#undef CLSID_PluginManager

/* ...then the header the library is built from. */
#include <zolproxy.h>

#undef ZOL_SLOT
#undef ZOL_SLOT0
#define ZOL_SAME(name)                                           \
  _Static_assert(offsetof(OURS, name) == offsetof(THEIRS, name), \
                 "slot " #name " differs between zolproxy.idl and zolproxy.h");
#define ZOL_SLOT(name, ...) ZOL_SAME(name)
#define ZOL_SLOT0(name) ZOL_SAME(name)
#define ZOL_IUNKNOWN_CHECK ZOL_SAME(QueryInterface) ZOL_SAME(AddRef) ZOL_SAME(Release)
#define ZOL_CHECK_END \
  _Static_assert(sizeof(OURS) == sizeof(THEIRS), "zolproxy.idl and zolproxy.h differ in slot count");

#define OURS IPluginNotifySinkVtbl
#define THEIRS idl_IPluginNotifySinkVtbl
ZOL_IUNKNOWN_CHECK ZOL_IPLUGINNOTIFYSINK_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS ICallbackManagerVtbl
#define THEIRS idl_ICallbackManagerVtbl
    ZOL_IUNKNOWN_CHECK ZOL_ICALLBACKMANAGER_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS ICallbackManagerKeepAliveVtbl
#define THEIRS idl_ICallbackManagerKeepAliveVtbl
        ZOL_IUNKNOWN_CHECK ZOL_ICALLBACKMANAGERKEEPALIVE_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginManagerVtbl
#define THEIRS idl_IPluginManagerVtbl
            ZOL_IUNKNOWN_CHECK ZOL_IPLUGINMANAGER_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginManager2Vtbl
#define THEIRS idl_IPluginManager2Vtbl
                ZOL_IUNKNOWN_CHECK ZOL_IPLUGINMANAGER_SLOTS ZOL_IPLUGINMANAGER2_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginEngineVtbl
#define THEIRS idl_IPluginEngineVtbl
                    ZOL_IUNKNOWN_CHECK ZOL_IPLUGINENGINE_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginVtbl
#define THEIRS idl_IPluginVtbl
                        ZOL_IUNKNOWN_CHECK ZOL_IPLUGIN_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPlugin2Vtbl
#define THEIRS idl_IPlugin2Vtbl
                            ZOL_IUNKNOWN_CHECK ZOL_IPLUGIN_SLOTS ZOL_IPLUGIN2_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginPortVtbl
#define THEIRS idl_IPluginPortVtbl
                                ZOL_IUNKNOWN_CHECK ZOL_IPLUGINPORT_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginPort2Vtbl
#define THEIRS idl_IPluginPort2Vtbl
                                    ZOL_IUNKNOWN_CHECK ZOL_IPLUGINPORT_SLOTS ZOL_IPLUGINPORT2_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginContainerVtbl
#define THEIRS idl_IPluginContainerVtbl
                                        ZOL_IUNKNOWN_CHECK ZOL_IPLUGINCONTAINER_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginContainer2Vtbl
#define THEIRS idl_IPluginContainer2Vtbl
                                            ZOL_IUNKNOWN_CHECK ZOL_IPLUGINCONTAINER_SLOTS ZOL_IPLUGINCONTAINER2_SLOTS
                                                ZOL_CHECK_END
#undef OURS
#undef THEIRS
#define OURS IPluginParameterSetVtbl
#define THEIRS idl_IPluginParameterSetVtbl
                                                    ZOL_IUNKNOWN_CHECK ZOL_IPLUGINPARAMETERSET_SLOTS ZOL_CHECK_END
#undef OURS
#undef THEIRS
