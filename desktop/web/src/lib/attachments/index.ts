// Pictures and long error texts added to a message.
export * from './attachments';
export { AttachmentStrip, type AttachmentStripProps } from './AttachmentStrip';
export { blobOfBase64, imageAttachment, shrinkImage } from './image';
export { attachmentsFromTransfer, dropsTextIntoField, transferWantsAttachment, type TransferData } from './transfer';
export { useAttachments, type Attachments } from './useAttachments';
