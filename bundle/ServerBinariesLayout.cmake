# What the bundle's ServerBinaries folder holds on each platform, in the order the privileged
# helper checks the items: "<item>|<kind> [source]". The build places the host's; the other
# is kept beside it, so that a test on either platform checks both against the helper's lists.
#
#   TARGET <target>     the target's file, named as the item
#   LIBRARY <target>    a folder named as the item, holding the shared library and its links
#   FILE <path>         the file, named as the item
#   FRAMEWORK <target>  the target built as a framework bundle (macOS)
#   ADAPTER             the media-remote adapter's folder (macOS; it comes from outside this
#                       repository: its script, framework and test client)

set(lvs_server_binaries_Linux
    "lvs-daemon|TARGET lvs-daemon"
    "lvs-helper|TARGET lvs-helper"
    "lvs-daemon-actions|TARGET lvs-daemon-actions"
    "lib|LIBRARY LumivaneShared"
    "kestrin.lumivane-server.service|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server.service"
    "kestrin.lumivane-server.socket|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server.socket"
    "kestrin.lumivane-server-tls.socket|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-tls.socket"
    "kestrin.lumivane-server-actions.socket|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-actions.socket"
    "kestrin.lumivane-server-actions.service|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-actions.service")

set(lvs_server_binaries_macOS
    "lvs-daemon|TARGET lvs-daemon"
    "lvs-helper|TARGET lvs-helper"
    "Frameworks/LumivaneShared.framework|FRAMEWORK LumivaneShared"
    "kestrin.lumivane-server.plist|FILE ${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server.plist"
    "MediaRemoteAdapter|ADAPTER")

if(APPLE)
    set(lvs_bundle_platform "macOS")
else()
    set(lvs_bundle_platform "Linux")
endif()
