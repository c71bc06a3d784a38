// The connector step: the form of the chosen service, shown afresh each time the step is.
import { ListsForm } from './ListsForm';
import { MysqlForm } from './MysqlForm';
import type { ConnectorFormProps } from './ConnectorFrame';
import type { ConnectorId } from './tiles';

export function ConnectorStep({ connector, ...props }: ConnectorFormProps & { connector: ConnectorId }) {
  if (connector === 'lists') return <ListsForm {...props} />;
  if (connector === 'mysql') return <MysqlForm {...props} />;
  // The other tiles are disabled until their form is built.
  return null;
}
