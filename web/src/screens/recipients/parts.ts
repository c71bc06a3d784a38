// The dialogs and banner of the recipients page that other folders build; the page offers each once it is here.
import type { ComponentType } from 'react';
import type { DocInfo } from '../../foundation/bridge/records';
import type { RowScope } from '../../widgets/rowScope';

export interface RecipientsDialogProps {
  info: DocInfo;
  version: number;
  scope: RowScope;
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

export interface LinkedListBannerProps {
  info: DocInfo;
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean) => void;
  onRefresh: () => void;
}

export const recipientsParts: {
  FunctionsDialog?: ComponentType<RecipientsDialogProps>;
  SourceRefreshDialog?: ComponentType<RecipientsDialogProps>;
  LinkedListBanner?: ComponentType<LinkedListBannerProps>;
} = {};
