// The recipients page's "Fonctions" opens the functions editor of the message screen; neither screen knows the other.
import { FunctionsEditor } from '../screens/message';
import { recipientsParts, type RecipientsDialogProps } from '../screens/recipients/parts';
import { Scope } from '../widgets/Scope';

recipientsParts.FunctionsDialog = function RecipientsFunctionsDialog({ info, onInfo, onToast, onClose }: RecipientsDialogProps) {
  // Drawn over the recipients page, in the message screen's style room.
  return (
    <Scope name="message">
      <FunctionsEditor columns={info.columns} dateFields={info.dateFields} onInfo={onInfo} onToast={onToast} onClose={onClose} />
    </Scope>
  );
};
