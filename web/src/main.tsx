import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';

// A sign-in left half-way by an earlier run must not be resumed.
try {
  localStorage.removeItem('tolvix.oauth');
} catch {
  // Storage may be unavailable; nothing depends on the removal.
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
