import logo from '../assets/logo-tolvix.svg';

// Shown while the application starts: the logo on the window's background.
export function Splash() {
  return (
    <div className="splash" role="status" aria-label="Tolvix">
      <img src={logo} alt="Tolvix" />
    </div>
  );
}
