import { Splash } from './shell/Splash';

export function App() {
  return <Splash />;
}
