# The floors of the house, from the ground up: what each folder's code may
# include besides its own folder, and so which folders' libraries it may link.
# An entry is a folder or one header in it. The README's Layout shows the same
# table; tests/layers checks the includes and the links (CheckLayers.cmake).
set(TOBRIN_FLOORS
    "core:"
    "net:"
    "playback:core"
    "resources:core playback"
    "stores:core resources/contentcontract.h"
    "content:core net playback resources"
    "shortcuts:core"
    "software:core net"
    "social:core net"
    "updatehelper:core software"
    "petcore:core playback resources content stores"
    "desktoppet:core playback"
    "backup:core stores shortcuts"
    "tobrin:core playback resources stores shortcuts software social petcore desktoppet backup"
    "app:core net playback resources stores content shortcuts software social petcore desktoppet backup tobrin"
    "testing:core net social"
    "tools:core playback resources testing"
    "bench:core playback resources stores content shortcuts petcore desktoppet app testing")
