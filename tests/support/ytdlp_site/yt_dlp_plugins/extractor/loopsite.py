# A site extractor for the tests' loopback "site" (tests/support/ytdlp_site.*).
# The site describes each video in a small JSON document; its media addresses
# carry a token that the server honours for one request only, as real sites'
# signed addresses expire.

from yt_dlp.extractor.common import InfoExtractor
from yt_dlp.utils import ExtractorError


class LoopSiteIE(InfoExtractor):
    IE_NAME = 'loopsite'
    _VALID_URL = r'https?://(?:127\.0\.0\.1|localhost):(?P<port>\d+)/loopsite/watch/(?P<id>[\w-]+)'

    def _real_extract(self, url):
        video_id, port = self._match_valid_url(url).group('id', 'port')
        base = f'http://127.0.0.1:{port}/loopsite'
        info = self._download_json(f'{base}/api/{video_id}', video_id,
                                   expected_status=(403, 404, 410, 451))
        error = info.get('error')
        if error == 'login':
            self.raise_login_required('Sign in to confirm your age')
        if error == 'removed':
            raise ExtractorError('This video has been removed by the uploader', expected=True)
        if error == 'private':
            raise ExtractorError('This video is private', expected=True)
        if error == 'geo':
            self.raise_geo_restricted()
        if error:
            raise ExtractorError(error, expected=True)
        formats = []
        for f in info['formats']:
            formats.append({
                'format_id': f['id'],
                'url': f'{base}/media/{f["file"]}?token={f["token"]}',
                'ext': f['ext'],
                'vcodec': f.get('vcodec', 'none'),
                'acodec': f.get('acodec', 'none'),
                'width': f.get('width'),
                'height': f.get('height'),
                'fps': f.get('fps'),
                'filesize': f.get('size'),
                'tbr': f.get('tbr'),
            })
        return {
            'id': video_id,
            'title': info['title'],
            'duration': info.get('duration'),
            'formats': formats,
        }


class LoopSiteListIE(InfoExtractor):
    IE_NAME = 'loopsite:list'
    _VALID_URL = r'https?://(?:127\.0\.0\.1|localhost):(?P<port>\d+)/loopsite/list/(?P<id>[\w-]+)'

    def _real_extract(self, url):
        list_id, port = self._match_valid_url(url).group('id', 'port')
        base = f'http://127.0.0.1:{port}/loopsite'
        info = self._download_json(f'{base}/api/list/{list_id}', list_id)
        entries = [
            self.url_result(f'{base}/watch/{e["id"]}', LoopSiteIE, e['id'], e['title'],
                            duration=e.get('duration'))
            for e in info['entries']
        ]
        return self.playlist_result(entries, list_id, info['title'])
