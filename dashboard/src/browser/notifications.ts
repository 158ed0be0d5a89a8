// The system notifications behind high-priority toasts.

export function systemNotify(title: string, body?: string): void {
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    new Notification(title, body ? { body } : undefined);
  } catch {
    /* notifications unavailable */
  }
}

// Asks for permission; answers null when granted, else the reason.
export async function requestNotificationPermission(): Promise<null | 'not-supported' | 'denied'> {
  if (typeof Notification === 'undefined') return 'not-supported';
  try {
    const result = await Notification.requestPermission();
    return result === 'granted' ? null : 'denied';
  } catch {
    return 'denied';
  }
}
