// The three settings-app names the program may give, in one language; any other name stays as
// given.
export interface SettingsAppNames {
  Settings: string;
  'System Settings': string;
  'System Preferences': string;
}

export function translateSettingsApp(names: SettingsAppNames): (name: string) => string {
  return (name) => (Object.hasOwn(names, name) ? names[name as keyof SettingsAppNames] : name);
}
