// Where a menu opened at the pointer goes so that it stays 8 pixels inside the window.
export function placeMenu(x: number, y: number, width: number, height: number, winW: number, winH: number) {
  const w = Math.max(width, 48);
  const h = Math.max(height, 48);
  const left = Math.max(8, Math.min(x, winW - w - 8));
  const top = Math.max(8, Math.min(y, winH - h - 8));
  return { left, top };
}
