// Applies the chosen theme before the first paint, so that the start screen
// is drawn in it rather than in the system's and then redrawn. A classic
// script of its own, loaded before the body, because the page allows no
// inline script.
try {
  const theme = localStorage.getItem('corva.theme');
  if (theme === 'light' || theme === 'dark')
    document.documentElement.setAttribute('data-theme', theme);
} catch {
  // No storage: the system's theme until the application starts.
}
