// The small words of call cards and of the cards that open a page of the settings app.
export function cards() {
  return {
    pills: {
      risky: 'Risky',
      medium: 'Medium risk',
      safe: 'Safe',
      cantRestore: "Can't be restored",
      canUndo: 'Can be undone',
    },
    blocked: {
      other: "This couldn't be done right now. Nothing changed.",
    },
    // The privacy pages list the apps allowed to use something, and their titles say so ("Open
    // Camera" could read as turning the camera on).
    settingsPages: {
      printers: 'Open Printers & Scanners',
      wifi: 'Open Wi-Fi',
      network: 'Open Network',
      battery: 'Open Battery',
      login_items: 'Open Login Items & Extensions',
      bluetooth: 'Open Bluetooth',
      sound: 'Open Sound',
      displays: 'Open Displays',
      location_privacy: 'Choose which apps can use your location',
      software_update: 'Open Software Update',
      storage: 'Open Storage',
      camera_privacy: 'Choose which apps can use the camera',
      microphone_privacy: 'Choose which apps can use the microphone',
      screen_recording_privacy: 'Choose which apps can record the screen',
      accessibility: 'Open Accessibility',
      appearance: 'Open Appearance',
      keyboard: 'Open Keyboard',
      trackpad: 'Open Trackpad',
      mouse: 'Open Mouse',
      notifications: 'Open Notifications',
      date_time: 'Open Date & Time',
      lock_screen: 'Open Lock Screen',
      control_center: 'Open Menu Bar',
      screen_time: 'Open Screen Time',
      wallpaper: 'Open Wallpaper',
      desktop_dock: 'Open Desktop & Dock',
    },
    // Names that older versions of the settings app gave the same pages.
    olderPages: {
      wifi12: 'Open Network',
      loginItems12: 'Open Users & Groups',
      appearance12: 'Open General',
      lockScreen12: 'Open Security & Privacy',
      notifications12: 'Open Notifications & Focus',
      wallpaper12: 'Open Desktop & Screen Saver',
      dock12: 'Open Dock & Menu Bar',
      loginItems14: 'Open Login Items',
      controlCenter15: 'Open Control Center',
    },
    storageManagement: 'Storage Management',
    openApp: (name: string): string => `Open ${name}`,
  };
}
