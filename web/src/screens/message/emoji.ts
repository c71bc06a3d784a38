// The emoji the picker offers, by group. Those written with the variation selector U+FE0F keep it, so that they show
// as emoji rather than as text symbols.
import { markText } from '../../foundation/i18n';

export interface EmojiGroup {
  name: string;
  emoji: string[];
}

export const emojiGroups: readonly EmojiGroup[] = [
  { name: markText('Smileys'), emoji: '😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 😉 😍 🥰 😘 😋 😎 🤩 🥳 😏 🤔 🤗 🤭 😴 😮 😲 😢 😭 😡 🤯 😱 🥺 🙄 😬'.split(' ') },
  { name: markText('Gestes'), emoji: '👍 👎 👌 ✌️ 🤞 👏 🙌 🙏 💪 👋 🤝 👉 👈 👆 👇 ☝️ ✋ 🤙 🫶'.split(' ') },
  { name: markText('Symboles'), emoji: '❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💖 💕 💯 ✅ ✔️ ❌ ❗ ❓ ⚠️ 🔔 📢 📣 💬 🆕 🆓 🔥 ⭐ 🌟 ✨ ⚡ 💥 🔴 🟢 🔵'.split(' ') },
  { name: markText('Fêtes'), emoji: '🎉 🎊 🎁 🎈 🎂 🍾 🥂 🎄 🎅 🤶 🎃 👻 💝 🌹 💐 🐣 🐰 🎆 🎇 🏆 🥇 🎓 💍'.split(' ') },
  { name: markText('Commerce'), emoji: '🛍️ 🛒 💰 💶 💵 💳 🏷️ 🎟️ 📦 🚚 📅 🗓️ ⏰ ⌛ ⏳ 📍 📞 📱 ☎️ 📧 💌 🏪 🏬 🔑 🎯 📈'.split(' ') },
  { name: markText('Nourriture'), emoji: '🍕 🍔 🍟 🌮 🍣 🍝 🥗 🍰 🧁 🍩 🍪 🍫 🍦 🍓 🍒 🍎 🍋 🍇 🥐 🥖 🧀 🍷 🍺 🍹 ☕ 🍵 🥤'.split(' ') },
  { name: markText('Nature et météo'), emoji: '☀️ 🌤️ ⛅ 🌧️ ❄️ ⛄ 🌈 🌙 🌸 🌺 🌻 🌷 🍀 🌿 🌳 🍁 🍂 🌊 🐶 🐱 🐾 🦋 🐝'.split(' ') },
  { name: markText('Voyages et loisirs'), emoji: '✈️ 🚗 🚕 🚌 🚲 🛵 ⛵ 🏖️ 🏝️ 🏔️ 🏕️ 🏠 🏨 🏥 🏫 ⚽ 🏀 🎾 🚴 🎵 🎶 🎬 🎮 📚 🎨'.split(' ') },
];
