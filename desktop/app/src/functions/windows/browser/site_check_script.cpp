// The built-in site-check script of browser.notification_sites. The desktop program reads only
// its six word-list declarations (parse_scam_word_lists); the rest is the check as a script.
#include "mendly/app/functions/windows/browser/site_signals.h"

namespace mendly::app::functions {

// Holds a shell script that hands its arguments to JavaScript as host names and prints the flagged
// ones as JSON. There, run lowers each host, siteOf cuts it to its own name, and reasons tests
// that name against the word lists. The program reads the same lists out of this text, so an edit
// to a list changes both. Each list must keep the form "const NAME = ", then square brackets
// around words in single quotes: an apostrophe or a closing bracket inside, even in a comment,
// would upset the reading.
const std::string_view kSiteCheckScript = R"mendly_script(#!/bin/sh
# Which websites may show notifications in Safari, Chrome, Edge, Brave and Firefox, and which of
# them look like scams. Prints one JSON object. Reads only.
exec /usr/bin/osascript -l JavaScript - "$@" <<'MENDLY_SITE_CHECK'
ObjC.import('Foundation');

// Endings that cost little or nothing and that spam and scam sites use far more than others.
const ODD_ENDINGS = new Set([
  'xyz', 'top', 'club', 'online', 'site', 'live', 'icu', 'buzz',
  'click', 'link', 'work', 'fun', 'space', 'website', 'rest', 'cfd',
  'sbs', 'bond', 'cyou', 'monster', 'quest', 'lol', 'mom', 'bid',
  'win', 'loan', 'date', 'racing', 'review', 'stream', 'download', 'men',
  'cam', 'best', 'gq', 'ml', 'cf', 'ga', 'tk', 'pw',
  'cc', 'ws', 'biz', 'info', 'today', 'world', 'life', 'vip',
  'host', 'pics', 'skin', 'hair', 'beauty', 'makeup', 'autos', 'boats',
  'homes', 'yachts', 'motorcycles', 'bar', 'kim', 'party', 'trade', 'science',
  'faith', 'accountant', 'cricket'
]);

// Parts of a name that frighten or trick a click, found anywhere in it.
const SCAM_PARTS = [
  'virus', 'malware', 'spyware', 'trojan', 'security', 'protect', 'defender', 'cleaner',
  'cleanup', 'threat', 'infect', 'hacked', 'warning', 'captcha', 'verif', 'notif',
  'alert', 'prize', 'winner', 'reward', 'giveaway', 'robot', 'antivir'
];

// Short words that count only as a whole word of the name: they hide inside ordinary words.
const SCAM_WORDS = new Set([
  'push', 'allow', 'click', 'check', 'scan', 'clean', 'fix', 'win',
  'gift', 'human', 'secure', 'support', 'helpdesk', 'renew', 'renewal', 'expired',
  'lucky', 'bonus', 'safe'
]);

// Companies and products whose names fake warnings borrow.
const COMPANY_WORDS = [
  'apple', 'icloud', 'macos', 'iphone', 'microsoft', 'windows', 'mcafee', 'norton',
  'avast', 'avira', 'kaspersky', 'bitdefender', 'malwarebytes', 'paypal', 'amazon', 'netflix',
  'google', 'chrome', 'firefox', 'safari', 'facebook', 'geeksquad', 'intego', 'sophos'
];

// Sites everyone knows, by their own name and ending: never flagged.
const WELL_KNOWN = new Set([
  'google.com', 'gmail.com', 'youtube.com', 'googleusercontent.com', 'blogger.com',
  'facebook.com', 'instagram.com', 'whatsapp.com', 'messenger.com', 'threads.net',
  'x.com', 'twitter.com',
  'linkedin.com',
  'microsoft.com', 'live.com', 'office.com', 'office365.com', 'outlook.com', 'microsoftonline.com', 'sharepoint.com', 'skype.com', 'bing.com', 'msn.com',
  'apple.com', 'icloud.com',
  'amazon.com', 'amazon.co.uk', 'amazon.de', 'amazon.fr', 'amazon.it', 'amazon.es', 'amazon.ca', 'amazon.com.au', 'amazon.co.jp', 'amazon.in', 'amazon.com.br',
  'ebay.com', 'ebay.co.uk', 'ebay.de', 'ebay.fr', 'ebay.it', 'ebay.es', 'ebay.ca', 'ebay.com.au',
  'paypal.com', 'netflix.com', 'spotify.com',
  'yahoo.com', 'aol.com', 'proton.me', 'zoho.com', 'gmx.net', 'gmx.de', 'web.de', 't-online.de', 'orange.fr', 'free.fr', 'laposte.net', 'libero.it', 'uol.com.br', 'globo.com',
  'nytimes.com', 'washingtonpost.com', 'cnn.com', 'foxnews.com', 'nbcnews.com', 'usatoday.com', 'wsj.com', 'npr.org',
  'bbc.co.uk', 'bbc.com', 'theguardian.com', 'telegraph.co.uk', 'independent.co.uk', 'dailymail.co.uk',
  'lemonde.fr', 'lefigaro.fr', 'liberation.fr', 'francetvinfo.fr', '20minutes.fr',
  'spiegel.de', 'zeit.de', 'faz.net', 'sueddeutsche.de', 'tagesschau.de', 'bild.de',
  'elpais.com', 'elmundo.es', 'abc.es', 'lavanguardia.com',
  'corriere.it', 'repubblica.it', 'lastampa.it',
  'reddit.com', 'wikipedia.org', 'discord.com', 'slack.com', 'zoom.us', 'telegram.org', 'pinterest.com', 'tiktok.com', 'twitch.tv', 'github.com', 'dropbox.com', 'etsy.com', 'booking.com', 'airbnb.com', 'weather.com', 'accuweather.com',
  'pushbullet.com', 'pushover.net',
  'mendly.example',
  'mcafee.com', 'norton.com', 'avast.com', 'avg.com', 'kaspersky.com', 'bitdefender.com', 'malwarebytes.com', 'eset.com', 'intego.com', 'sophos.com', 'trendmicro.com', 'avira.com'
]);

// Endings under which every customer's site has a name of its own (from the Public Suffix List).
const SUFFIXES = new Set([
  'co.uk', 'org.uk', 'ac.uk', 'gov.uk', 'me.uk', 'ltd.uk', 'plc.uk', 'net.uk',
  'nhs.uk', 'com.au', 'net.au', 'org.au', 'gov.au', 'edu.au', 'co.nz', 'org.nz',
  'net.nz', 'co.jp', 'ne.jp', 'or.jp', 'ac.jp', 'co.kr', 'or.kr', 'com.br',
  'net.br', 'org.br', 'gov.br', 'com.mx', 'org.mx', 'gob.mx', 'com.ar', 'com.co',
  'com.pe', 'com.ve', 'com.ec', 'com.uy', 'co.za', 'org.za', 'co.in', 'net.in',
  'org.in', 'com.tr', 'com.cn', 'com.tw', 'com.hk', 'com.sg', 'com.my', 'co.id',
  'co.th', 'com.ph', 'com.vn', 'com.pk', 'com.ng', 'co.ke', 'co.il', 'com.eg',
  'com.sa', 'com.ua', 'com.pl', 'co.at', 'or.at', 'com.es', 'com.pt', 'com.gr',
  'co.hu', 'com.ru', 'co.ae', 'com.qa',
  'blogspot.com', 'github.io', 'gitlab.io', 'netlify.app', 'vercel.app', 'pages.dev',
  'workers.dev', 'firebaseapp.com', 'web.app', 'herokuapp.com', 'azurewebsites.net', 'cloudfront.net',
  'appspot.com', 'wixsite.com', 'weebly.com', '000webhostapp.com', 'glitch.me', 'onrender.com',
  'r2.dev', 'ngrok.io', 'ngrok-free.app', 'ngrok.app', 'repl.co', 'surge.sh',
  'wordpress.com', 'tumblr.com', 'webflow.io', 'myshopify.com', 'duckdns.org', 'no-ip.org',
  'ddns.net', 'azurestaticapps.net', 'amplifyapp.com', 's3.amazonaws.com', 'godaddysites.com', 'carrd.co',
  'notion.site', 'translate.goog'
]);

function siteOf(host) {
  const labels = host.split('.');
  for (let k = Math.min(labels.length - 1, 3); k >= 2; k--) {
    if (SUFFIXES.has(labels.slice(-k).join('.'))) return labels.slice(-(k + 1)).join('.');
  }
  return labels.slice(-2).join('.');
}

function reasons(host) {
  const site = siteOf(host);
  if (WELL_KNOWN.has(site)) return [];
  const label = site.split('.')[0];
  const ending = site.split('.').pop();
  const words = label.match(/[a-z]+/g) || [];
  const why = [];
  const scammy = (rest) => SCAM_PARTS.some((p) => rest.includes(p)) || [...SCAM_WORDS].some((w) => rest.includes(w));
  if (COMPANY_WORDS.some((c) => words.includes(c) || (label.startsWith(c) && scammy(label.slice(c.length))))) {
    why.push('fake_company');
  }
  if (SCAM_PARTS.some((p) => label.includes(p)) || words.some((w) => SCAM_WORDS.has(w))) why.push('scam_words');
  if (ODD_ENDINGS.has(ending)) why.push('odd_ending');
  return why;
}

function run(argv) {
  const hosts = argv.map((h) => String(h).toLowerCase());
  const flagged = hosts.map((h) => ({ site: siteOf(h), why: reasons(h) })).filter((s) => s.why.length > 0);
  return JSON.stringify({ flagged: flagged });
}
MENDLY_SITE_CHECK
)mendly_script";

}  // namespace mendly::app::functions
