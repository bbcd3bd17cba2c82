#pragma once

namespace tv::x11 {

// Whether a compositing manager owns the default screen's _NET_WM_CM_Sn selection, that is,
// whether translucent windows are drawn blended. False without an X display.
bool compositorRunning();

// Whether an XEmbed system tray owns the default screen's _NET_SYSTEM_TRAY_Sn selection. False
// without an X display.
bool trayManagerRunning();

}  // namespace tv::x11
