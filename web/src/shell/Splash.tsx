import logo from '../assets/logo-tolvix.svg';
import { Spinner } from '../widgets/Spinner';

// Shown while the application starts: the logo on the window's background, and what it waits for.
export function Splash({ text }: { text?: string }) {
  return (
    <div className="splash" role="status" aria-label="Tolvix">
      <img src={logo} alt="Tolvix" />
      {text ? (
        <div className="splash-text">
          <Spinner />
          <span>{text}</span>
        </div>
      ) : null}
    </div>
  );
}
