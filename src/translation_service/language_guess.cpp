/*
 * Counts, for nine languages, how many words of a text appear in that language's list of frequent
 * words. function_word_hits() cuts the text up with words_of() and looks each word up in every
 * list of word_lists(), so a word shared by several languages counts for each of them. It decides
 * nothing: OfflineEngine::identify() weighs the counts and picks a language. The one piece of
 * state is a constant table that all callers share.
 */
#include "translation_service/language_guess.hpp"

#include <array>
#include <set>
#include <vector>

namespace ulmaren_lib::translation_service {
namespace {

struct Words {
  // Must be the code that language_of() gives, "es" and not "spa": identify() looks the counts up
  // by it, and hits under another code would not be found.
  const char* language;
  // Views of string literals, which last as long as the program. A word listed twice is kept once,
  // so it still counts as one hit.
  std::set<std::string_view> words;
};

// Frequent words of each language that the engine translates from, with the ones that tell close
// languages apart (Spanish, Portuguese, Galician, Catalan, Italian) among them.
const std::array<Words, 9>& word_lists() {
  // Built at the first call, by one thread while others wait, and then shared. Entries must look
  // as words_of() produces them, with ASCII letters in lower case and no space, hyphen or digit,
  // or they never match. An added list needs a larger array size.
  static const std::array<Words, 9> lists = {{
      {"en", {"the", "and", "of", "to", "is", "in", "it", "you", "that", "for", "on", "with", "are", "this", "be",
              "was", "have", "not", "your", "from", "or", "by", "at", "an", "will", "can", "all", "do", "what",
              "there", "if", "my", "we", "they", "he", "she", "his", "her", "has", "had", "which", "their", "would",
              "about", "been", "more", "when", "who", "these", "into", "than", "them", "then", "now", "only", "its",
              "our", "out", "up", "just", "how", "new", "please", "here", "were", "should", "could", "does"}},
      {"es", {"el", "la", "los", "las", "de", "del", "que", "y", "en", "un", "una", "es", "por", "con", "para", "no",
              "se", "su", "al", "lo", "como", "más", "pero", "sus", "le", "ya", "o", "este", "esta", "sí", "porque",
              "muy", "sin", "sobre", "también", "me", "hay", "donde", "desde", "todo", "nos", "les", "ni", "ese",
              "eso", "ellos", "esto", "qué", "unos", "yo", "otro", "otra", "él", "esa", "estos", "mucho", "nada",
              "ella", "estar", "estas", "algo", "mi", "mis", "tu", "tus", "son", "está", "están", "puede", "cuando",
              "hoy", "usted", "archivo", "guardar", "ayuda", "y"}},
      {"pt", {"o", "a", "os", "as", "do", "da", "dos", "das", "de", "em", "no", "na", "nos", "nas", "um", "uma", "é",
              "não", "com", "para", "por", "se", "mais", "mas", "ao", "ele", "ela", "isso", "este", "esta", "você",
              "são", "está", "também", "muito", "já", "foi", "ser", "ter", "seu", "sua", "pelo", "pela", "ou",
              "quando", "onde", "como", "então", "que", "e", "arquivo", "salvar", "ajuda", "hoje", "aqui"}},
      {"fr", {"le", "la", "les", "de", "des", "du", "un", "une", "et", "est", "en", "que", "qui", "dans", "pour",
              "pas", "sur", "au", "aux", "avec", "ce", "cette", "il", "elle", "ne", "se", "son", "sa", "ses", "vous",
              "nous", "je", "tu", "on", "mais", "ou", "plus", "par", "sont", "été", "être", "avoir", "fichier",
              "ouvrir", "enregistrer", "aide", "aujourd'hui", "très", "où", "ça", "c'est", "d'un", "l'on"}},
      {"ca", {"el", "la", "els", "les", "de", "del", "dels", "i", "que", "en", "un", "una", "és", "per", "amb", "no",
              "es", "al", "als", "com", "més", "però", "seu", "seva", "aquest", "aquesta", "hi", "ho", "són",
              "també", "molt", "ja", "quan", "on", "fitxer", "obrir", "desar", "ajuda", "avui", "amb", "pel", "jo",
              "vostè", "aquí", "què"}},
      {"gl", {"o", "a", "os", "as", "de", "do", "da", "dos", "das", "e", "que", "en", "un", "unha", "é", "non", "con",
              "para", "por", "se", "máis", "pero", "ao", "á", "el", "ela", "isto", "este", "esta", "son", "está",
              "tamén", "moi", "xa", "cando", "onde", "como", "ficheiro", "gardar", "axuda", "hoxe", "aquí", "nun",
              "nunha", "dun", "dunha", "polo", "pola"}},
      {"it", {"il", "lo", "la", "i", "gli", "le", "di", "del", "della", "dei", "che", "e", "è", "un", "una", "per",
              "con", "non", "in", "sono", "si", "da", "al", "alla", "ma", "come", "più", "questo", "questa", "anche",
              "molto", "già", "quando", "dove", "aprire", "salvare", "aiuto", "oggi", "qui", "nel", "nella", "sul",
              "sulla", "degli", "delle", "perché"}},
      {"eo", {"la", "kaj", "de", "en", "estas", "al", "ne", "por", "kun", "ĉu", "mi", "vi", "li", "ŝi", "ni", "ili",
              "tio", "kiu", "kio", "sed", "aŭ", "pli", "ankaŭ", "jam", "nun", "dosiero", "malfermi", "konservi",
              "hodiaŭ", "estis", "estos", "tiu", "ĉi", "oni"}},
      {"eu", {"eta", "da", "ez", "bat", "du", "dira", "zen", "baina", "edo", "ere", "hau", "hori", "bere", "gure",
              "zure", "nire", "oso", "beste", "dago", "daude", "egin", "izan", "fitxategia", "ireki", "gorde",
              "laguntza", "gaur", "hemen", "dut", "dute", "zuen", "ditu"}},
  }};
  return lists;
}

// Lower-case ASCII letters; other bytes as they are (accented capitals stay: a rare miss).
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The apostrophe counts as a letter so that "c'est" and "aujourd'hui" stay whole and match the
    // French list. Bytes from 0x80 up belong to UTF-8 characters beyond ASCII, so the two bytes of
    // "é" do not split a word. Digits, spaces and other ASCII punctuation end one.
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80 || c == '\'';
    if (letter) {
      word += static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // starts.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::map<std::string, std::size_t> function_word_hits(std::string_view text) {
  std::map<std::string, std::size_t> hits;
  // "está muy bien" gives es 2, gl 1 and pt 1: "está" is in all three lists, "muy" only in the
  // Spanish one and "bien" in none. A repeated word counts each time.
  for (const auto& word : words_of(text))
    for (const auto& list : word_lists())
      if (list.words.contains(word)) ++hits[list.language];
  return hits;
}

}  // namespace ulmaren_lib::translation_service
