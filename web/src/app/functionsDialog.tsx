// The recipients page's "Fonctions" opens the functions editor of the message screen; neither screen knows the other.
import { FunctionsEditor } from '../screens/message';
import { recipientsParts, type RecipientsDialogProps } from '../screens/recipients/parts';

recipientsParts.FunctionsDialog = function RecipientsFunctionsDialog({ info, onInfo, onToast, onClose }: RecipientsDialogProps) {
  return <FunctionsEditor columns={info.columns} dateFields={info.dateFields} onInfo={onInfo} onToast={onToast} onClose={onClose} />;
};
