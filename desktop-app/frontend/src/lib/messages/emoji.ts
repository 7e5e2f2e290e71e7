// The emoji of the picker: names, search words and groups.

export interface EmojiEntry {
  emoji: string;
  name: string;
  keywords: string[];
}

// emoji | name | search words
const table = `
⏰|alarm clock|alarm clock time wake late
☀️|sun|sunny bright weather day hot
☕|hot beverage|coffee tea drink hot morning
☝️|index pointing up|point up finger hand one
⚠️|warning|warning caution alert danger
✅|check mark button|✓ button check checked checkmark complete completed done fixed mark tick
✈️|airplane|plane flight travel trip fly
✋|raised hand|hand stop high five wait
✌️|victory hand|peace victory hand two
✍️|writing hand|write writing hand sign
✨|sparkles|sparkle shiny magic new clean
❄️|snowflake|snow cold winter ice
❌|cross mark|x cross no wrong cancel delete
❓|red question mark|question ask what help
❗|red exclamation mark|exclamation important warning bang
❣️|heart exclamation|heart love exclamation
❤️|red heart|emotion heart love red
⭐|star|star favourite favorite gold
🌈|rainbow|rainbow colours colors pride rain
🌟|glowing star|star glowing shine sparkle
🌧️|cloud with rain|rain cloud weather wet
🌸|cherry blossom|flower blossom spring pink
🍀|four leaf clover|clover luck lucky irish
🍕|pizza|pizza food slice cheese
🍩|doughnut|donut doughnut food sweet
🍺|beer mug|beer drink pub cheers
🎁|wrapped gift|gift present birthday box
🎂|birthday cake|cake birthday party celebrate
🎉|party popper|party celebrate celebration tada congrats hooray
🎊|confetti ball|confetti party celebrate
🏆|trophy|trophy win winner prize award
🏠|house|house home building
🐱|cat face|cat kitten pet animal
🐶|dog face|dog puppy pet animal
👀|eyes|eyes look looking see watch
👆|backhand index pointing up|point up finger hand
👇|backhand index pointing down|point down finger hand
👈|backhand index pointing left|point left finger hand
👉|backhand index pointing right|point right finger hand
👋|waving hand|wave hello hi bye hand
👌|OK hand|ok okay hand perfect fine
👍|thumbs up|+1 good hand like thumb up yes
👎|thumbs down|-1 bad hand dislike thumb down no
👏|clapping hands|clap applause hands bravo
💓|beating heart|heart beating love pulse
💔|broken heart|heart broken sad breakup
💕|two hearts|hearts love two
💖|sparkling heart|heart sparkle love
💗|growing heart|heart growing love
💘|heart with arrow|heart arrow cupid love
💙|blue heart|heart blue love
💚|green heart|heart green love
💛|yellow heart|heart yellow love
💜|purple heart|heart purple love
💝|heart with ribbon|heart ribbon gift love
💞|revolving hearts|hearts revolving love
💡|light bulb|idea bulb light tip
💪|flexed biceps|strong muscle flex gym
💯|hundred points|100 hundred perfect score full
💻|laptop|laptop computer work pc
📅|calendar|calendar date day schedule
📌|pushpin|pin pushpin location
📎|paperclip|paperclip attach attachment clip
📝|memo|memo note write notes
📱|mobile phone|phone mobile cell smartphone
🔥|fire|fire hot lit flame
🖐️|hand with fingers splayed|hand five fingers
🖖|vulcan salute|spock vulcan hand
🖤|black heart|heart black love
😀|grinning face|smile happy grin face
😁|beaming face with smiling eyes|grin smile happy face
😂|face with tears of joy|laugh lol haha funny tears joy
😃|grinning face with big eyes|smile happy face grin
😄|grinning face with smiling eyes|smile happy laugh face
😅|grinning face with sweat|sweat relief nervous laugh
😆|grinning squinting face|laugh happy haha face
😇|smiling face with halo|angel halo innocent
😉|winking face|wink flirt face
😊|smiling face with smiling eyes|smile blush happy
😋|face savoring food|yum tasty delicious
😌|relieved face|relieved calm content
😍|smiling face with heart-eyes|love heart eyes crush
😎|smiling face with sunglasses|cool sunglasses
😏|smirking face|smirk sly
😐|neutral face|neutral meh blank
😓|downcast face with sweat|sweat sad tired
😕|confused face|confused unsure
😖|confounded face|confounded frustrated
😘|face blowing a kiss|kiss love
😛|face with tongue|tongue playful
😜|winking face with tongue|wink tongue silly
😞|disappointed face|disappointed sad
😟|worried face|worried concern
😠|angry face|angry mad
😡|enraged face|angry rage mad furious
😢|crying face|cry sad tear
😣|persevering face|struggle persevere
😤|face with steam from nose|frustrated steam proud
😥|sad but relieved face|sad relieved phew
😦|frowning face with open mouth|frown shock
😧|anguished face|anguish shock
😨|fearful face|fear scared
😩|weary face|weary tired
😫|tired face|tired exhausted
😬|grimacing face|grimace awkward eek
😭|loudly crying face|cry sob sad tears
😮|face with open mouth|wow surprised shock oh
😯|hushed face|hushed surprised
😰|anxious face with sweat|anxious nervous
😱|face screaming in fear|scream fear shock omg
😲|astonished face|astonished shock amazed
😳|flushed face|flushed embarrassed
😴|sleeping face|sleep tired zzz
😶|face without mouth|speechless silent quiet
😷|face with medical mask|mask sick ill
🙁|slightly frowning face|frown sad
🙂|slightly smiling face|smile ok
🙄|face with rolling eyes|eyeroll whatever
🙌|raising hands|hooray celebrate hands praise
🙏|folded hands|please thanks pray thank you
🚀|rocket|launch rocket rockets space travel
🤌|pinched fingers|pinched fingers italian hand
🤍|white heart|heart white love
🤎|brown heart|heart brown love
🤒|face with thermometer|sick ill fever
🤓|nerd face|nerd geek glasses
🤔|thinking face|think thinking hmm
🤗|smiling face with open hands|hug hugs
🤘|sign of the horns|rock horns metal hand
🤙|call me hand|call shaka hand
🤚|raised back of hand|hand raised
🤝|handshake|handshake deal agree
🤞|crossed fingers|luck fingers crossed hope
🤟|love-you gesture|love you hand
🤠|cowboy hat face|cowboy hat yeehaw
🤣|rolling on the floor laughing|rofl laugh lol
🤤|drooling face|drool hungry
🤨|face with raised eyebrow|suspicious eyebrow skeptical
🤪|zany face|crazy zany silly
🤭|face with hand over mouth|oops giggle
🤯|exploding head|mind blown shock
🥇|1st place medal|gold medal first winner
🥰|smiling face with hearts|love hearts adore
🥱|yawning face|yawn bored tired
🥳|partying face|party celebrate birthday
🥹|face holding back tears|touched grateful tears
🥺|pleading face|please puppy eyes beg
🧐|face with monocle|monocle inspect curious
🧠|brain|brain smart think mind
🧡|orange heart|heart orange love
🫠|melting face|melt melting embarrassed
🫡|saluting face|salute respect yes
🫶|heart hands|heart hands love thanks
`;

export const emojiTable: EmojiEntry[] = table
  .trim()
  .split('\n')
  .map((line) => {
    const [emoji, name, words] = line.split('|');
    return { emoji, name, keywords: words.split(' ') };
  });

const byEmoji = new Map(emojiTable.map((entry) => [entry.emoji, entry]));

export function emojiEntry(emoji: string): EmojiEntry {
  return byEmoji.get(emoji) ?? { emoji, name: '', keywords: [] };
}

export interface EmojiGroup {
  name: string;
  emoji: string[];
}

export const emojiGroups: EmojiGroup[] = [
  ['Popular', '👍 ❤️ 😂 🎉 👀 🙏 🔥 ✅ 💯 😮 😢 🚀'],
  [
    'Smileys',
    '😀 😃 😄 😁 😆 😅 🤣 😊 😇 🙂 😉 😍 🥰 😘 😋 😛 😜 🤪 🤗 🤭 🤔 🤨 😐 😶 🙄 😏 😬 😌 😴 🤤 😷 🤒 🥳 😎 🤓 🧐 😕 😟 🙁 😮 😯 😲 😳 🥺 😦 😧 😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 😫 🥱 😤 😡 😠 🤯 🤠 🥹 🫠 🫡',
  ],
  [
    'Gestures',
    '👍 👎 👌 🤌 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ ✋ 🤚 🖐️ 🖖 👋 🤝 🙌 👏 🫶 🙏 💪 ✍️ 👀 🧠',
  ],
  ['Hearts', '❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 ❣️ 💕 💞 💓 💗 💖 💘 💝'],
  [
    'Objects',
    '🎉 🎊 🎁 🏆 🥇 ⭐ 🌟 ✨ 💡 🔥 💯 ✅ ❌ ⚠️ ❓ ❗ 📌 📎 📝 📅 ⏰ 💻 📱 ☕ 🍕 🍩 🍺 🎂 🚀 ✈️ 🏠 🌈 ☀️ 🌧️ ❄️ 🌸 🍀 🐶 🐱',
  ],
].map(([name, list]) => ({ name, emoji: list.split(' ') }));

/** The groups to show: "Recent" first when there are recent emoji. */
export function pickerGroups(recent: readonly string[]): EmojiGroup[] {
  return recent.length > 0 ? [{ name: 'Recent', emoji: [...recent] }, ...emojiGroups] : emojiGroups;
}

/** Emoji matching every word of the search, in table order. */
export function searchEmoji(query: string): EmojiEntry[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  return emojiTable.filter((entry) => {
    const haystack = [entry.emoji, entry.name, ...entry.keywords].join(' ').toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}

export const quickReactions = ['👍', '❤️', '😂'];
